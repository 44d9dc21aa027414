#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_exception.h"
#include "core/generated/json/json_value.h"
#include "core/model/account_entities.h"
#include "core/model/area_entities.h"
#include "core/model/device_entities.h"
#include "core/model/purchase_entities.h"
#include "core/model/service_entities.h"

class DeviceInfoProvider;

// The service's REST endpoints, one method each, on top of RequestClient. Every method returns at once;
// `onSuccess` receives the reply's payload read as the method's result type (nothing when the payload is
// absent or unreadable), `onError` the ApiException the call ended with. Paths that begin with "/" go to the
// client's base address and fail over; the payment and log-upload endpoints are built on the addresses of
// the stored base information ("payUrl", "uploadLogUrl"), read at every call, and never fail over. When
// such an address is missing the call fails with code -1 and a message that says which one.
//
// The service has no state: `ApiService()` and `ApiService::instance()` are the same service.
class ApiService {
 public:
  template <class T>
  using Success = std::function<void(std::optional<T>)>;

  static constexpr qint64 canalId = 10000;
  static const QString missingPayUrlMessage;
  static const QString missingUploadLogUrlMessage;

  ApiService() = default;
  static ApiService& instance();

  // Where guestLogin takes device and package information from; the system's by default. For tests.
  static void setDeviceInfoProvider(std::shared_ptr<DeviceInfoProvider> provider);
  static std::shared_ptr<DeviceInfoProvider> deviceInfoProvider();

  // POST "/api/app/base/base_info" with {"canalId": 10000, "ostype": 2}.
  void getBaseInfo(Success<BaseInfoEntity> onSuccess, ApiErrorCallback onError) const;
  // POST "/api/app/base/check_version".
  void checkVersion(const ReqVersionEntity& req, Success<VersionInfoEntity> onSuccess,
                    ApiErrorCallback onError) const;
  // POST "/api/app/base/send_code".
  void sendCode(const ReqAuthCodeEntity& req, Success<VerifyCodeEntity> onSuccess,
                ApiErrorCallback onError) const;
  // POST "/api/app/base/reset_passwd".
  void resetPasswd(const ReqResetPasswdEntity& req, Success<ResetPwdEntity> onSuccess,
                   ApiErrorCallback onError) const;
  // POST "/api/app/base/device_list".
  void getDeviceList(const ReqDeviceListEntity& req, Success<ResultDevicesEntity> onSuccess,
                     ApiErrorCallback onError) const;
  // POST "/api/app/auth/login_account".
  void accountLogin(const ReqLoginEntity& req, Success<ResultUserInfoEntity> onSuccess,
                    ApiErrorCallback onError) const;
  // POST "/api/app/auth/reg_account". (`register` is a C++ keyword.)
  void registerAccount(const ReqRegisterEntity& req, Success<ResultUserInfoEntity> onSuccess,
                       ApiErrorCallback onError) const;
  // POST "/api/app/auth/login_guest" with a login record filled from the device and package information.
  void guestLogin(Success<ResultUserInfoEntity> onSuccess, ApiErrorCallback onError) const;
  // POST "/api/app/client/sync_userinfo", no body.
  void getUserInfo(Success<UserInfoEntity> onSuccess, ApiErrorCallback onError) const;
  // POST "/api/app/client/check_user", no body.
  void checkUser(Success<CheckUserEntity> onSuccess, ApiErrorCallback onError) const;
  // POST "/api/app/client/area_list", no body.
  void getAreaList(Success<ResultAreaEntity> onSuccess, ApiErrorCallback onError) const;
  // POST "/api/app/client/report_ping"; the payload as decoded.
  void reportPing(const ReqReportPingEntity& req, Success<Json> onSuccess, ApiErrorCallback onError) const;
  // POST "/api/app/client/pay_list", no body.
  void getPayList(Success<ResultPayListEntity> onSuccess, ApiErrorCallback onError) const;
  // POST "/api/app/client/pay_record", no body (no paging).
  void getPayRecords(Success<ResultPayRecordsEntity> onSuccess, ApiErrorCallback onError) const;
  // POST "/api/app/client/modify_passwd"; the payload as text.
  void modifyPasswd(const ReqModifyPwdEntity& req, Success<QString> onSuccess,
                    ApiErrorCallback onError) const;
  // POST "/api/app/client/remove_device"; the answer has the request's record type.
  void removeDevice(const ReqRemoveDeviceEntity& req, Success<ReqRemoveDeviceEntity> onSuccess,
                    ApiErrorCallback onError) const;
  // POST payUrl + "/api/payapi/pay".
  void pay(const ReqPayInfoEntity& req, Success<PayInfoEntity> onSuccess, ApiErrorCallback onError) const;
  // GET payUrl + "/api/payapi/orderstate/" + orderNo, no body, no query; the payload as an integer.
  void getOrderState(const QString& orderNo, Success<qint64> onSuccess, ApiErrorCallback onError) const;
  // Multipart POST uploadLogUrl + "/api/upload" of the file in the field "file", named fileName.
  void uploadFile(const QString& filePath, const QString& fileName, Success<UploadFileEntity> onSuccess,
                  ApiErrorCallback onError) const;
  // POST uploadLogUrl + "/api/upload_client_log"; the payload as decoded.
  void uploadClientLog(const ReqUploadLogEntity& req, Success<Json> onSuccess,
                       ApiErrorCallback onError) const;
};
