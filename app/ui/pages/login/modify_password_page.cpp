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

// The same account: an id and a name, both given and equal.
bool sameAccount(const std::optional<UserInfoEntity>& a, const std::optional<UserInfoEntity>& b) {
  return a && b && a->userId && a->userId == b->userId && a->userName == b->userName;
}

}  // namespace

ModifyPasswordPage::ModifyPasswordPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ModifyPasswordPage"));
  auto* column = authPageColumn(this, QStringLiteral("修改密码"));

  column->addSpacing(15);
  _oldPasswordController =
      addAuthField(column, new AuthInputBox(41, kBoxFill, 4, this), QStringLiteral("输入原密码"), 13, true,
                   QStringLiteral("oldPasswordField"));

  column->addSpacing(15);
  _newPasswordController =
      addAuthField(column, new AuthInputBox(41, kBoxFill, 4, this), QStringLiteral("输入新密码"), 13, true,
                   QStringLiteral("newPasswordField"));

  auto submit = [this] { _modifyPasswd(_oldPasswordController->text(), _newPasswordController->text()); };
  for (QLineEdit* field : {_oldPasswordController, _newPasswordController}) submitOnEnter(field, submit);

  column->addSpacing(20);
  auto* confirm = authActionButton(QStringLiteral("确认修改"), 41, submit, nullptr, this);
  confirm->setObjectName(QStringLiteral("confirmButton"));
  column->addLayout(authInsetRow(confirm));
  column->addStretch(1);
}

void ModifyPasswordPage::_modifyPasswd(const QString& oldPassword, const QString& newPassword) {
  // Checked here only; nothing is sent for a wrong old password.
  if (oldPassword != SpUtil::instance().getPassword())
    return ToastUtils::showToast(QStringLiteral("原密码不正确"));
  if (newPassword.size() < 6 || newPassword.size() > 20)
    return ToastUtils::showToast(QStringLiteral("请输入6-20位新密码"));
  QPointer<ModifyPasswordPage> self(this);
  const std::optional<UserInfoEntity> changed = SpUtil::instance().getUserInfo();
  HttpUtils().request(
      [self, newPassword, changed](HttpUtils::Call call) {
        ReqModifyPwdEntity req;
        req.newPasswd = newPassword;
        ApiService::instance().modifyPasswd(
            req, call.guard([self, call, newPassword, changed](std::optional<QString>) {
              // Only beside the account whose password changed: another may have been signed in
              // meanwhile (a forced logout).
              if (sameAccount(SpUtil::instance().getUserInfo(), changed))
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
