#pragma once
#include <QList>
#include <QWidget>
#include <memory>

#include "core/model/device_entities.h"

class AreaCodeSelector;
class AuthTab;
class AuthTick;
class LoginPageVM;
class QLabel;
class QLineEdit;
class SendCodeButton;

// Sign-in to an e-mail or phone account, or registration of a new one ("/loginPage"; the argument true
// opens it in registration mode). Closes itself with the result true after success; the back button
// closes it without result. A login refused for the device limit (code 769) offers the account's signed-in
// devices, one of which the user signs out with a repeated login.
class LoginPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr qint64 kDeviceLimitCode = 769;

  explicit LoginPage(bool isRegister = false, QWidget* parent = nullptr);

  // The mode the page was opened in.
  const bool isRegister;

  LoginPageVM* viewModel() const { return _vm.get(); }

  // The taps of the page.
  void onTabTapped(int loginType);
  void onSendCodeTapped();
  void onSubmitTapped();
  void onAgreeTapped();
  void onModeLinkTapped();
  void onForgotPasswordTapped();
  void onAreaCodeTapped();
  void onTermsTapped();
  void onPrivacyTapped();

  // The device-limit flow.
  void _showDeviceListDialog(const QString& userName);
  void _loginRemoveDevice(qint64 devId);

 private:
  void buildLayout();
  void rebuild();
  // Closes the page with true; where it is the only page (the login page that replaced everything after
  // an expired login), the main page takes its place instead.
  void closeWithSuccess();
  void openDeviceDialog(const QList<DeviceInfoEntity>& devices);

  std::shared_ptr<LoginPageVM> _vm;

  QLineEdit* _userNameController = nullptr;
  QLineEdit* _codeController = nullptr;
  QLineEdit* _passwordController = nullptr;

  AuthTab* _emailTab = nullptr;
  AuthTab* _phoneTab = nullptr;
  AreaCodeSelector* _areaSelector = nullptr;
  QWidget* _codeRow = nullptr;
  SendCodeButton* _sendButton = nullptr;
  AuthTick* _tick = nullptr;
  QLabel* _submitLabel = nullptr;
  QWidget* _forgotLink = nullptr;
  QWidget* _loginLink = nullptr;
  QWidget* _registerLink = nullptr;
};
