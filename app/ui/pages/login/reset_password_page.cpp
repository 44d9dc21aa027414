#include "ui/pages/reset_password_page.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QValidator>

#include "core/provider/provider_widget.h"
#include "core/utils/toast_utils.h"
#include "core/viewmodel/reset_password_page_vm.h"
#include "ui/pages/login/auth_widgets.h"

namespace {

constexpr QRgb kBoxFill = 0xFF32406F;

// Keeps the ASCII digits of whatever is typed or pasted and drops every other character.
class DigitsOnlyValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override {
    QString digits;
    int newPos = 0;
    for (int i = 0; i < input.size(); ++i) {
      const QChar c = input.at(i);
      if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
        digits.append(c);
        if (i < pos) ++newPos;
      }
    }
    input = digits;
    pos = newPos;
    return Acceptable;
  }
};

AuthInputBox* inputRow(QWidget* parent) {
  return new AuthInputBox(44, kBoxFill, 2, parent);
}

}  // namespace

ResetPasswordPage::ResetPasswordPage(QWidget* parent)
    : QWidget(parent), _vm(std::make_shared<ResetPasswordPageVM>()) {
  setObjectName(QStringLiteral("ResetPasswordPage"));
  buildLayout();
  _vm->addListener([this] { rebuild(); });
  rebuild();
}

void ResetPasswordPage::buildLayout() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("resetBody"));
  auto* column = authPageColumn(body, QStringLiteral("重设密码"));
  column->addSpacing(10);

  // Tabs: 0 phone, 1 e-mail.
  auto* tabs = new QHBoxLayout;
  tabs->setContentsMargins(25, 0, 25, 0);
  tabs->setSpacing(0);
  _phoneTab = new AuthTab(
      {17, 29, true}, [this] { onTabTapped(0); }, body);
  _phoneTab->setObjectName(QStringLiteral("phoneTab"));
  _phoneTab->setText(QStringLiteral("手机号找回"));
  _emailTab = new AuthTab(
      {17, 29, true}, [this] { onTabTapped(1); }, body);
  _emailTab->setObjectName(QStringLiteral("emailTab"));
  _emailTab->setText(QStringLiteral("邮箱找回"));
  tabs->addWidget(_phoneTab, 1);
  tabs->addWidget(_emailTab, 1);
  column->addLayout(tabs);
  column->addWidget(authDivider(AuthStyle::kDivider, body));

  // Account: the phone row or the e-mail field; the hidden one keeps its text.
  column->addSpacing(30);
  auto* account = inputRow(body);
  _phoneRow = new QWidget(account);
  auto* phoneRow = new QHBoxLayout(_phoneRow);
  phoneRow->setContentsMargins(0, 0, 0, 0);
  phoneRow->setSpacing(0);
  _areaSelector = new AreaCodeSelector(
      14, AreaCodeSelector::Arrow::Image, [this] { onAreaCodeTapped(); }, _phoneRow);
  phoneRow->addWidget(_areaSelector);
  phoneRow->addSpacing(10);
  _phoneController = authField(QStringLiteral("输入手机号"), 14, false, _phoneRow);
  _phoneController->setObjectName(QStringLiteral("phoneField"));
  _phoneController->setInputMethodHints(Qt::ImhDialableCharactersOnly);
  _phoneController->setValidator(new DigitsOnlyValidator(_phoneController));
  phoneRow->addWidget(_phoneController, 1);
  account->row()->addWidget(_phoneRow, 1);
  _emailController = authField(QStringLiteral("输入邮箱"), 14, false, account);
  _emailController->setObjectName(QStringLiteral("emailField"));
  _emailController->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  account->row()->addWidget(_emailController, 1);
  column->addLayout(authInsetRow(account));

  // Verification code.
  column->addSpacing(16);
  auto* codeBox = inputRow(body);
  _codeController = authCodeField(
      codeBox, 14, 15, [this] { onSendCodeTapped(); }, &_sendButton);
  column->addLayout(authInsetRow(codeBox));

  // New password.
  column->addSpacing(16);
  _passwordController = addAuthField(column, inputRow(body), QStringLiteral("输入6-20位新密码"), 14, true,
                                     QStringLiteral("passwordField"));

  for (QLineEdit* field : {_phoneController, _emailController, _codeController, _passwordController})
    submitOnEnter(field, [this] { onResetTapped(); });

  column->addSpacing(20);
  auto* reset = authActionButton(
      QStringLiteral("重置密码"), 40, [this] { onResetTapped(); }, nullptr, body);
  reset->setObjectName(QStringLiteral("resetButton"));
  column->addLayout(authInsetRow(reset));
  column->addStretch(1);

  auto* provider = new ProviderWidget<ResetPasswordPageVM>(_vm, body, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(provider);
}

void ResetPasswordPage::rebuild() {
  const bool phone = _vm->loginType() == 0;
  _phoneTab->setSelected(phone);
  _emailTab->setSelected(!phone);
  _phoneRow->setVisible(phone);
  _emailController->setVisible(!phone);
  _areaSelector->setCode(_vm->areaCode());
  _sendButton->setCountDown(_vm->countDown());
}

QString ResetPasswordPage::accountText() const {
  return (_vm->loginType() == 0 ? _phoneController : _emailController)->text().trimmed();
}

QString ResetPasswordPage::missingAccountText() const {
  return _vm->loginType() == 0 ? QStringLiteral("请输入手机号") : QStringLiteral("请输入邮箱");
}

void ResetPasswordPage::onTabTapped(int loginType) {
  if (_vm->loginType() == loginType) return;
  _vm->setLoginType(loginType);
  _codeController->clear();
  _passwordController->clear();
  (loginType == 0 ? _phoneController : _emailController)->setFocus(Qt::OtherFocusReason);
}

void ResetPasswordPage::onAreaCodeTapped() {
  QPointer<ResetPasswordPage> self(this);
  pickAreaCode(this, [self](const QString& code) {
    if (self) self->_vm->setAreaCode(code);
  });
}

void ResetPasswordPage::onSendCodeTapped() {
  sendAuthCode(this, _vm.get(), accountText(), missingAccountText());
}

void ResetPasswordPage::onResetTapped() {
  const QString account = accountText();
  if (account.isEmpty()) return ToastUtils::showToast(missingAccountText());
  const QString code = _codeController->text().trimmed();
  if (code.isEmpty()) return ToastUtils::showToast(QStringLiteral("请输入验证码"));
  const QString password = _passwordController->text();
  if (password.size() < 6 || password.size() > 20)
    return ToastUtils::showToast(QStringLiteral("请输入6-20位密码"));
  QPointer<ResetPasswordPage> self(this);
  _vm->resetPasswd(
      account, password, code,
      [self] {
        ToastUtils::showToast(QStringLiteral("重置成功"));
        if (self) popAuthPage(self);
      },
      [](const ApiException& error) { ToastUtils::showToast(error.message); });
}
