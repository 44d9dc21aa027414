#pragma once
#include <QString>
#include <functional>

#include "core/api/api_exception.h"
#include "core/common/base_view_model.h"

class CountDownUtils;

// The view model of the password-reset page: recovery kind, dialling code and the shared verification-code
// countdown, and the page's two service calls. A successful reset stores the new password when the account
// reset is the stored one (the signed-in account, or the one whose session the service ended).
//
// Errors reach `onError` only while the view model is not disposed; the expired login token (code 5) is
// handled by the runner. Success callbacks run after the loading overlay is gone and skip a disposed model.
class ResetPasswordPageVM : public BaseViewModel {
  Q_OBJECT
 public:
  using Done = std::function<void()>;

  ResetPasswordPageVM();

  // Notifying setters: each stores the value, then notifies.
  int countDown() const { return _countDown; }
  void setCountDown(int value);
  const QString& areaCode() const { return _areaCode; }
  void setAreaCode(const QString& value);
  // 0 phone, 1 e-mail (the reverse of the login page's kinds).
  int loginType() const { return _loginType; }
  void setLoginType(int value);

  // The dialling code in front of a phone number; an e-mail unchanged.
  QString composedName(const QString& userName) const;

  void sendCode(const QString& userName, Done onSuccess, ApiErrorCallback onError);
  void resetPasswd(const QString& recvName, const QString& newPasswd, const QString& vcode, Done onSuccess,
                   ApiErrorCallback onError);
  // Starts the shared countdown when it is idle.
  void startCountDown();

 private:
  int _countDown = 60;
  QString _areaCode = QStringLiteral("+86");
  int _loginType = 0;
  CountDownUtils& _countDownUtils;
};
