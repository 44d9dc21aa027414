#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "core/api/api_exception.h"
#include "core/common/base_view_model.h"
#include "core/model/device_entities.h"
#include "core/model/service_entities.h"

class CountDownUtils;

// The view model of the login and registration page: mode, account kind, dialling code, agreement tick and
// the verification-code countdown, and the page's four service calls. A successful login or registration
// stores the token, the user and the password and announces the new user on the event bus.
//
// Every operation returns at once. Errors reach `onError` (never the runner's own notice); the expired
// login token (code 5) is handled by the runner and reaches nobody. Success callbacks run after the
// loading overlay is gone, so a toast they show stays up.
class LoginPageVM : public BaseViewModel {
  Q_OBJECT
 public:
  using Done = std::function<void()>;
  using DevicesCallback = std::function<void(std::optional<QList<DeviceInfoEntity>>)>;

  struct Options {
    // The clipboard's plain text (read by the registration for referral codes); empty: the system's.
    std::function<QString()> clipboardText;
  };

  explicit LoginPageVM(bool isRegister, Options options = {});

  // Notifying setters: each stores the value, then notifies.
  int countDown() const { return _countDown; }
  void setCountDown(int value);
  bool isRegister() const { return _isRegister; }
  void setIsRegister(bool value);
  // 0 e-mail, 1 phone.
  int loginType() const { return _loginType; }
  void setLoginType(int value);
  bool isAgree() const { return _isAgree; }
  void setIsAgree(bool value);
  const QString& areaCode() const { return _areaCode; }
  void setAreaCode(const QString& value);

  // The stored base information, read once at construction.
  const std::optional<BaseInfoEntity>& baseInfo() const { return _baseInfo; }

  // The name the service expects: the dialling code in front of a phone number, an e-mail unchanged.
  QString composedName(const QString& userName) const;
  // "regType" of login and registration requests (1 e-mail, 2 phone, or the service's own value).
  qint64 requestRegType() const;
  // Whether the registration asks for a verification code for the selected account kind.
  bool codeRequired() const;

  // `removeId` 0 for an ordinary login, else the "devId" of a device to sign out. Errors reach `onError`
  // also after disposal.
  void login(const QString& userName, const QString& passwd, qint64 removeId, Done onSuccess,
             ApiErrorCallback onError);
  // (`register` is a C++ keyword.)
  void registerAccount(const QString& userName, const QString& passwd, const QString& vcode, Done onSuccess,
                       ApiErrorCallback onError);
  void sendCode(const QString& userName, Done onSuccess, ApiErrorCallback onError);
  // `onSuccess` receives the answer's "devices" (nothing without answer or list), also after disposal.
  void getDeviceList(const QString& userName, DevicesCallback onSuccess, ApiErrorCallback onError);
  // Starts the shared countdown when it is idle.
  void startCountDown();

  // {spreadVid, agentCode} taken from the clipboard text.
  static std::pair<QString, QString> referralCodes(const QString& clipboardText);

 private:
  Options _options;
  int _countDown = 60;
  bool _isRegister = false;
  int _loginType = 0;
  bool _isAgree = false;
  QString _areaCode = QStringLiteral("+86");
  CountDownUtils& _countDownUtils;
  std::optional<BaseInfoEntity> _baseInfo;
};
