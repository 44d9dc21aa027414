#include "core/viewmodel/login_page_vm.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <memory>

#include "core/api/api_service.h"
#include "core/api/device_info_provider.h"
#include "core/api/http_utils.h"
#include "core/api/sign_in_account.h"
#include "core/common/event_bus.h"
#include "core/utils/count_down_utils.h"
#include "core/utils/platform.h"
#include "core/utils/sp_util.h"
#include "core/viewmodel/verify_code.h"

namespace {

QString systemClipboardText() {
  if (auto* clipboard = Platform::clipboard()) return clipboard->text();
  if (auto* clipboard = QGuiApplication::clipboard()) return clipboard->text();
  return {};
}

// The text of a piece after its first "=", up to the next "=" (empty when the piece has none).
QString pieceValue(const QString& piece) {
  const QStringList fields = piece.split(QLatin1Char('='));
  return fields.size() < 2 ? QString() : fields.at(1);
}

// The device fields shared by the login and the registration body.
struct DeviceFields {
  QString macId;
  QString devName;
  QString sysVer;
  QString appVer;
};

DeviceFields deviceFields() {
  const std::shared_ptr<DeviceInfoProvider> device = ApiService::deviceInfoProvider();
  DeviceFields fields;
  fields.macId = device->machineGuid();
  if (fields.macId.isNull()) fields.macId = QStringLiteral("");  // the empty text, never null
  fields.devName = device->modelName();
  fields.sysVer = QString::number(device->majorOsVersion());
  fields.appVer = device->appVersion();
  return fields;
}

// The steps after a login or registration answer: the account (token, user and password in one write,
// waited for), the two events; then the page's success callback and the remembered name and account kind.
// An answer without its token or its user stores nothing (`signInAccount` fails the call): either half
// beside the signed-in account's other half would mix two accounts.
void finishSignIn(HttpUtils::Call call, const std::optional<ResultUserInfoEntity>& answer,
                  const QString& passwd, const QString& storedName, qint64 storedRegType,
                  QPointer<LoginPageVM> self, LoginPageVM::Done onSuccess) {
  if (!answer) return call.done();
  const SignInAccount account = signInAccount(*answer);
  auto& sp = SpUtil::instance();
  sp.storeAccount(account.token, account.user, passwd, AccountChange::ByUser, [=] {
    auto& sp = SpUtil::instance();
    try {
      eventBus.emit(Events::refreshRechargeList);
      eventBus.emit(Events::logout, account.user);
    } catch (...) {
      return call.fail(std::current_exception());
    }
    call.done();
    if (self && !self->disposed() && onSuccess) onSuccess();
    sp.putString(QStringLiteral("username"), storedName);
    sp.putInt(QStringLiteral("regType"), storedRegType);
  });
}

}  // namespace

LoginPageVM::LoginPageVM(bool isRegister, Options options)
    : _options(std::move(options)),
      _countDownUtils(CountDownUtils::instance()),
      _baseInfo(SpUtil::instance().getBaseInfo()) {
  if (!_options.clipboardText) _options.clipboardText = systemClipboardText;
  _isRegister = isRegister;
  _countDown = followCountDown(_countDownUtils, this, [this](int count) { setCountDown(count); });
  notifyListeners();
}

void LoginPageVM::setCountDown(int value) {
  _countDown = value;
  notifyListeners();
}

void LoginPageVM::setIsRegister(bool value) {
  _isRegister = value;
  notifyListeners();
}

void LoginPageVM::setLoginType(int value) {
  _loginType = value;
  notifyListeners();
}

void LoginPageVM::setIsAgree(bool value) {
  _isAgree = value;
  notifyListeners();
}

void LoginPageVM::setAreaCode(const QString& value) {
  _areaCode = value;
  notifyListeners();
}

QString LoginPageVM::composedName(const QString& userName) const {
  return _loginType == 1 ? _areaCode + userName : userName;
}

qint64 LoginPageVM::requestRegType() const {
  if (_baseInfo && _baseInfo->regType == 3) return _loginType == 1 ? 2 : 1;
  return _baseInfo ? _baseInfo->regType.value_or(0) : 0;
}

bool LoginPageVM::codeRequired() const {
  if (!_isRegister || !_baseInfo) return false;
  return _loginType == 1 ? _baseInfo->enableMobileCode == 1 : _baseInfo->enableEMailCode == 1;
}

std::pair<QString, QString> LoginPageVM::referralCodes(const QString& t) {
  const QString spreadKey = QStringLiteral("spreadVid=");
  const QString agentKey = QStringLiteral("agentCode=");
  if (t.isEmpty()) return {};
  if (t.contains(spreadKey) && t.contains(agentKey)) {
    const QStringList pieces = t.split(QLatin1Char('&'));
    if (pieces.size() < 2) return {};
    // By position, whatever keys the pieces carry.
    return {pieceValue(pieces.at(0)), pieceValue(pieces.at(1))};
  }
  if (t.contains(spreadKey)) return {pieceValue(t), QString()};
  if (t.contains(agentKey)) return {QString(), pieceValue(t)};
  return {};
}

void LoginPageVM::login(const QString& userName, const QString& passwd, qint64 removeId, Done onSuccess,
                        ApiErrorCallback onError) {
  QPointer<LoginPageVM> self(this);
  const QString name = composedName(userName);
  const qint64 regType = requestRegType();
  const qint64 storedRegType = _loginType == 1 ? 2 : 1;
  HttpUtils().request(
      [=](HttpUtils::Call call) {
        ReqLoginEntity req;
        req.userName = name;
        req.passwd = passwd;
        req.canalId = ApiService::canalId;
        req.removeId = removeId;
        req.regType = regType;
        const DeviceFields device = deviceFields();
        req.macId = device.macId;
        req.devName = device.devName;
        req.ostype = 4;
        req.sysVer = device.sysVer;
        req.sysLan = QStringLiteral("zh");
        req.appVer = device.appVer;
        ApiService::instance().accountLogin(req, call.guard([=](std::optional<ResultUserInfoEntity> answer) {
          // The name is remembered as typed, without the dialling code.
          finishSignIn(call, answer, passwd, userName, storedRegType, self, onSuccess);
        }),
                                            call.errorHandler());
      },
      [onError](const ApiException& error) {
        if (onError) onError(error);
      },
      true);
}

void LoginPageVM::registerAccount(const QString& userName, const QString& passwd, const QString& vcode,
                                  Done onSuccess, ApiErrorCallback onError) {
  QPointer<LoginPageVM> self(this);
  // On the phone tab both the request and the remembered name carry the dialling code.
  const QString name = composedName(userName);
  const qint64 regType = requestRegType();
  const qint64 storedRegType = _loginType == 1 ? 2 : 1;
  const auto clipboardText = _options.clipboardText;
  HttpUtils().request(
      [=](HttpUtils::Call call) {
        ReqRegisterEntity req;
        req.regType = regType;
        req.userName = name;
        req.passwd = passwd;
        req.vcode = vcode;
        req.canalId = ApiService::canalId;
        const DeviceFields device = deviceFields();
        req.macId = device.macId;
        req.devName = device.devName;
        req.ostype = 4;
        const auto [spreadVid, agentCode] = referralCodes(clipboardText());
        req.spreadVid = spreadVid;
        req.agentCode = agentCode;
        req.appVer = device.appVer;
        ApiService::instance().registerAccount(
            req, call.guard([=](std::optional<ResultUserInfoEntity> answer) {
              finishSignIn(call, answer, passwd, name, storedRegType, self, onSuccess);
            }),
            call.errorHandler());
      },
      [self, onError](const ApiException& error) {
        if (self && !self->disposed() && onError) onError(error);
      },
      true);
}

void LoginPageVM::sendCode(const QString& userName, Done onSuccess, ApiErrorCallback onError) {
  ReqAuthCodeEntity req;
  req.userType = _loginType;
  req.userName = composedName(userName);
  req.usedfor = 0;
  req.canalId = ApiService::canalId;
  requestVerifyCode(this, req, std::move(onSuccess), std::move(onError));
}

void LoginPageVM::getDeviceList(const QString& userName, DevicesCallback onSuccess,
                                ApiErrorCallback onError) {
  ReqDeviceListEntity req;
  req.userName = composedName(userName);
  HttpUtils().request(
      [=](HttpUtils::Call call) {
        ApiService::instance().getDeviceList(req, call.guard([=](std::optional<ResultDevicesEntity> answer) {
          call.done();
          if (onSuccess) onSuccess(answer ? answer->devices : std::nullopt);
        }),
                                             call.errorHandler());
      },
      [onError](const ApiException& error) {
        if (onError) onError(error);
      },
      true);
}

void LoginPageVM::startCountDown() {
  _countDownUtils.startCountDown();
}
