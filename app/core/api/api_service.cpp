#include "core/api/api_service.h"

#include <QTimer>

#include "core/api/device_info_provider.h"
#include "core/api/request_client.h"
#include "core/utils/sp_util.h"

namespace {

std::shared_ptr<DeviceInfoProvider>& providerSlot() {
  static std::shared_ptr<DeviceInfoProvider> provider;
  return provider;
}

RequestClient& client() {
  return RequestClient::instance();
}

// Fails the call on the next turn of the event loop, as a request would.
void failLater(const ApiErrorCallback& onError, const ApiException& error) {
  QTimer::singleShot(0, &client(), [onError, error] {
    if (onError) onError(error);
  });
}

// The stored base information's payment or log-upload address; empty when missing, and when it is not an
// address that the login token may go to (the call then fails as for a missing one).
QString storedAddress(std::optional<QString> BaseInfoEntity::*field, const char* name) {
  const std::optional<BaseInfoEntity> info = SpUtil::instance().getBaseInfo();
  if (!info) return {};
  const QString address = ((*info).*field).value_or(QString());
  if (address.isEmpty() || acceptServiceAddress(address, QLatin1StringView(name))) return address;
  return {};
}

}  // namespace

const QString ApiService::missingPayUrlMessage = QStringLiteral("未配置支付服务地址");
const QString ApiService::missingUploadLogUrlMessage = QStringLiteral("未配置日志上传地址");

ApiService& ApiService::instance() {
  static ApiService service;
  return service;
}

void ApiService::setDeviceInfoProvider(std::shared_ptr<DeviceInfoProvider> provider) {
  providerSlot() = std::move(provider);
}

std::shared_ptr<DeviceInfoProvider> ApiService::deviceInfoProvider() {
  if (!providerSlot()) return DeviceInfoProvider::system();
  return providerSlot();
}

void ApiService::getBaseInfo(Success<BaseInfoEntity> onSuccess, ApiErrorCallback onError) const {
  ReqVersionEntity req;
  req.canalId = canalId;
  req.ostype = 2;  // the base information asks with 2, unlike the header and the version check
  client().post<BaseInfoEntity>(QStringLiteral("/api/app/base/base_info"), req, std::move(onSuccess),
                                std::move(onError));
}

void ApiService::checkVersion(const ReqVersionEntity& req, Success<VersionInfoEntity> onSuccess,
                              ApiErrorCallback onError) const {
  client().post<VersionInfoEntity>(QStringLiteral("/api/app/base/check_version"), req, std::move(onSuccess),
                                   std::move(onError));
}

void ApiService::sendCode(const ReqAuthCodeEntity& req, Success<VerifyCodeEntity> onSuccess,
                          ApiErrorCallback onError) const {
  client().post<VerifyCodeEntity>(QStringLiteral("/api/app/base/send_code"), req, std::move(onSuccess),
                                  std::move(onError));
}

void ApiService::resetPasswd(const ReqResetPasswdEntity& req, Success<ResetPwdEntity> onSuccess,
                             ApiErrorCallback onError) const {
  client().post<ResetPwdEntity>(QStringLiteral("/api/app/base/reset_passwd"), req, std::move(onSuccess),
                                std::move(onError));
}

void ApiService::getDeviceList(const ReqDeviceListEntity& req, Success<ResultDevicesEntity> onSuccess,
                               ApiErrorCallback onError) const {
  client().post<ResultDevicesEntity>(QStringLiteral("/api/app/base/device_list"), req, std::move(onSuccess),
                                     std::move(onError));
}

void ApiService::accountLogin(const ReqLoginEntity& req, Success<ResultUserInfoEntity> onSuccess,
                              ApiErrorCallback onError) const {
  client().post<ResultUserInfoEntity>(QStringLiteral("/api/app/auth/login_account"), req,
                                      std::move(onSuccess), std::move(onError));
}

void ApiService::registerAccount(const ReqRegisterEntity& req, Success<ResultUserInfoEntity> onSuccess,
                                 ApiErrorCallback onError) const {
  client().post<ResultUserInfoEntity>(QStringLiteral("/api/app/auth/reg_account"), req, std::move(onSuccess),
                                      std::move(onError));
}

void ApiService::guestLogin(Success<ResultUserInfoEntity> onSuccess, ApiErrorCallback onError) const {
  ReqLoginEntity req;
  req.canalId = canalId;
  try {
    const std::shared_ptr<DeviceInfoProvider> device = deviceInfoProvider();
    req.macId = device->machineGuid();
    if (req.macId->isNull()) req.macId = QStringLiteral("");  // the empty text, never null
    req.devName = device->modelName();
    req.sysVer = QString::number(device->majorOsVersion());
    req.sysLan = QStringLiteral("zh");
    req.ostype = 4;
    req.appVer = device->appVersion();
  } catch (...) {
    return failLater(onError, ApiException::from(std::current_exception()));
  }
  client().post<ResultUserInfoEntity>(QStringLiteral("/api/app/auth/login_guest"), req, std::move(onSuccess),
                                      std::move(onError));
}

void ApiService::getUserInfo(Success<UserInfoEntity> onSuccess, ApiErrorCallback onError) const {
  client().post<UserInfoEntity>(QStringLiteral("/api/app/client/sync_userinfo"), std::nullopt,
                                std::move(onSuccess), std::move(onError));
}

void ApiService::checkUser(Success<CheckUserEntity> onSuccess, ApiErrorCallback onError) const {
  client().post<CheckUserEntity>(QStringLiteral("/api/app/client/check_user"), std::nullopt,
                                 std::move(onSuccess), std::move(onError));
}

void ApiService::getAreaList(Success<ResultAreaEntity> onSuccess, ApiErrorCallback onError) const {
  client().post<ResultAreaEntity>(QStringLiteral("/api/app/client/area_list"), std::nullopt,
                                  std::move(onSuccess), std::move(onError));
}

void ApiService::reportPing(const ReqReportPingEntity& req, Success<Json> onSuccess,
                            ApiErrorCallback onError) const {
  client().post<Json>(QStringLiteral("/api/app/client/report_ping"), req, std::move(onSuccess),
                      std::move(onError));
}

void ApiService::getPayList(Success<ResultPayListEntity> onSuccess, ApiErrorCallback onError) const {
  client().post<ResultPayListEntity>(QStringLiteral("/api/app/client/pay_list"), std::nullopt,
                                     std::move(onSuccess), std::move(onError));
}

void ApiService::getPayRecords(Success<ResultPayRecordsEntity> onSuccess, ApiErrorCallback onError) const {
  client().post<ResultPayRecordsEntity>(QStringLiteral("/api/app/client/pay_record"), std::nullopt,
                                        std::move(onSuccess), std::move(onError));
}

void ApiService::modifyPasswd(const ReqModifyPwdEntity& req, Success<QString> onSuccess,
                              ApiErrorCallback onError) const {
  client().post<QString>(QStringLiteral("/api/app/client/modify_passwd"), req, std::move(onSuccess),
                         std::move(onError));
}

void ApiService::removeDevice(const ReqRemoveDeviceEntity& req, Success<ReqRemoveDeviceEntity> onSuccess,
                              ApiErrorCallback onError) const {
  client().post<ReqRemoveDeviceEntity>(QStringLiteral("/api/app/client/remove_device"), req,
                                       std::move(onSuccess), std::move(onError));
}

void ApiService::pay(const ReqPayInfoEntity& req, Success<PayInfoEntity> onSuccess,
                     ApiErrorCallback onError) const {
  const QString payUrl = storedAddress(&BaseInfoEntity::payUrl, "payUrl");
  if (payUrl.isEmpty()) return failLater(onError, ApiException(-1, missingPayUrlMessage));
  client().post<PayInfoEntity>(payUrl + QStringLiteral("/api/payapi/pay"), req, std::move(onSuccess),
                               std::move(onError));
}

void ApiService::getOrderState(const QString& orderNo, Success<qint64> onSuccess,
                               ApiErrorCallback onError) const {
  const QString payUrl = storedAddress(&BaseInfoEntity::payUrl, "payUrl");
  if (payUrl.isEmpty()) return failLater(onError, ApiException(-1, missingPayUrlMessage));
  client().get<qint64>(payUrl + QStringLiteral("/api/payapi/orderstate/") + orderNo, std::move(onSuccess),
                       std::move(onError));
}

void ApiService::uploadFile(const QString& filePath, const QString& fileName,
                            Success<UploadFileEntity> onSuccess, ApiErrorCallback onError) const {
  const QString uploadLogUrl = storedAddress(&BaseInfoEntity::uploadLogUrl, "uploadLogUrl");
  if (uploadLogUrl.isEmpty()) return failLater(onError, ApiException(-1, missingUploadLogUrlMessage));
  client().uploadFile<UploadFileEntity>(uploadLogUrl + QStringLiteral("/api/upload"), filePath, fileName,
                                        std::move(onSuccess), std::move(onError));
}

void ApiService::uploadClientLog(const ReqUploadLogEntity& req, Success<Json> onSuccess,
                                 ApiErrorCallback onError) const {
  const QString uploadLogUrl = storedAddress(&BaseInfoEntity::uploadLogUrl, "uploadLogUrl");
  if (uploadLogUrl.isEmpty()) return failLater(onError, ApiException(-1, missingUploadLogUrlMessage));
  client().post<Json>(uploadLogUrl + QStringLiteral("/api/upload_client_log"), req, std::move(onSuccess),
                      std::move(onError));
}
