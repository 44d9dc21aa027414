#include "ui/pages/modify_password_page.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/utils/sp_util.h"
#include "core/utils/toast_utils.h"
#include "ui/pages/login/auth_widgets.h"

namespace {

constexpr QRgb kBoxFill = 0xFF2E3B67;

QHBoxLayout* insetRow(QWidget* child) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(AuthStyle::kInset, 0, AuthStyle::kInset, 0);
  row->addWidget(child);
  return row;
}

}  // namespace

ModifyPasswordPage::ModifyPasswordPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ModifyPasswordPage"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#ModifyPasswordPage{background:#182241;}"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* topBar = new AuthTopBar(QStringLiteral("修改密码"), this);
  topBar->row()->addStretch(1);
  column->addWidget(topBar);

  column->addSpacing(15);
  auto* oldBox = new AuthInputBox(41, kBoxFill, 4, this);
  _oldPasswordController = authField(QStringLiteral("输入原密码"), 13, true, oldBox);
  _oldPasswordController->setObjectName(QStringLiteral("oldPasswordField"));
  oldBox->row()->addWidget(_oldPasswordController, 1);
  column->addLayout(insetRow(oldBox));

  column->addSpacing(15);
  auto* newBox = new AuthInputBox(41, kBoxFill, 4, this);
  _newPasswordController = authField(QStringLiteral("输入新密码"), 13, true, newBox);
  _newPasswordController->setObjectName(QStringLiteral("newPasswordField"));
  newBox->row()->addWidget(_newPasswordController, 1);
  column->addLayout(insetRow(newBox));

  column->addSpacing(20);
  auto* confirm = authActionButton(
      QStringLiteral("确认修改"), 41,
      [this] { _modifyPasswd(_oldPasswordController->text(), _newPasswordController->text()); }, nullptr,
      this);
  confirm->setObjectName(QStringLiteral("confirmButton"));
  column->addLayout(insetRow(confirm));
  column->addStretch(1);
}

void ModifyPasswordPage::_modifyPasswd(const QString& oldPassword, const QString& newPassword) {
  // Checked here only; nothing is sent for a wrong old password.
  if (oldPassword != SpUtil::instance().getPassword())
    return ToastUtils::showToast(QStringLiteral("原密码不正确"));
  if (newPassword.size() < 6 || newPassword.size() > 20)
    return ToastUtils::showToast(QStringLiteral("请输入6-20位新密码"));
  QPointer<ModifyPasswordPage> self(this);
  HttpUtils().request(
      [self, newPassword](HttpUtils::Call call) {
        ReqModifyPwdEntity req;
        req.newPasswd = newPassword;
        ApiService::instance().modifyPasswd(req,
                                            call.guard([self, call, newPassword](std::optional<QString>) {
                                              SpUtil::instance().setPassword(newPassword);
                                              // After the loading overlay is gone, so the notice stays up.
                                              call.done();
                                              ToastUtils::showToast(QStringLiteral("修改成功"));
                                              if (self) popAuthPage(self);
                                            }),
                                            call.errorHandler());
      },
      [](const ApiException& error) { ToastUtils::showToast(error.message); });
}
