#pragma once
#include <QWidget>
#include <memory>

class AreaCodeSelector;
class AuthTab;
class QLineEdit;
class ResetPasswordPageVM;
class SendCodeButton;

// Sets a new password for an account the user cannot sign in to, proven by a verification code sent to
// the account's phone number or e-mail address ("/resetPasswordPage"). Closes itself after success.
class ResetPasswordPage : public QWidget {
  Q_OBJECT
 public:
  explicit ResetPasswordPage(QWidget* parent = nullptr);

  ResetPasswordPageVM* viewModel() const { return _vm.get(); }

  // The taps of the page.
  void onTabTapped(int loginType);
  void onAreaCodeTapped();
  void onSendCodeTapped();
  void onResetTapped();

 private:
  void buildLayout();
  void rebuild();
  // The phone or the e-mail field's text, by tab, trimmed.
  QString accountText() const;
  QString missingAccountText() const;

  std::shared_ptr<ResetPasswordPageVM> _vm;
  QLineEdit* _emailController = nullptr;
  QLineEdit* _codeController = nullptr;
  QLineEdit* _passwordController = nullptr;
  QLineEdit* _phoneController = nullptr;

  AuthTab* _phoneTab = nullptr;
  AuthTab* _emailTab = nullptr;
  QWidget* _phoneRow = nullptr;
  AreaCodeSelector* _areaSelector = nullptr;
  SendCodeButton* _sendButton = nullptr;
};
