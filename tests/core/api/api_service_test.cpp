// The endpoint catalogue against the fake service: methods, paths, bodies, result types and the addresses
// taken from the stored base information.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "api_test_support.h"
#include "core/api/api_service.h"
#include "core/api/device_info_provider.h"

namespace {

class FakeDeviceInfo : public DeviceInfoProvider {
 public:
  QString guid;
  bool broken = false;
  QString machineGuid() const override {
    if (broken) throw std::runtime_error("no device information");
    return guid;
  }
  QString modelName() const override { return QStringLiteral("TestBook1,1"); }
  int majorOsVersion() const override { return 13; }
  QString appVersion() const override { return QStringLiteral("9.8.7"); }
};

class ApiServiceTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    device = std::make_shared<FakeDeviceInfo>();
    ApiService::setDeviceInfoProvider(device);
  }
  void TearDown() override {
    ApiService::setDeviceInfoProvider(nullptr);
    ClientTest::TearDown();
  }

  void storeAddresses(const std::optional<QString>& payUrl, const std::optional<QString>& uploadLogUrl) {
    BaseInfoEntity info;
    info.payUrl = payUrl;
    info.uploadLogUrl = uploadLogUrl;
    SpUtil::instance().setBaseInfo(info);
  }

  std::shared_ptr<FakeDeviceInfo> device;
  QTemporaryDir dir;
};

// Type-erased start of one endpoint: reports whether the payload arrived.
using Start = std::function<void(std::function<void(bool)>, ApiErrorCallback)>;

template <class T>
std::function<void(std::optional<T>)> hasPayload(std::function<void(bool)> done) {
  return [done](std::optional<T> value) { done(value.has_value()); };
}

struct Endpoint {
  const char* name;
  QString method;
  QString path;
  bool bodiless;
  bool payload;  // the fixture's payload reads as a value
  Start start;
};

// Every endpoint; uploadFile sends logFile.
QList<Endpoint> allEndpoints(const QString& logFile) {
  const QString post = QStringLiteral("POST");
  return {
      {"getBaseInfo", post, "/api/app/base/base_info", false, true,
       [=](auto done, auto fail) { ApiService().getBaseInfo(hasPayload<BaseInfoEntity>(done), fail); }},
      {"checkVersion", post, "/api/app/base/check_version", false, true,
       [=](auto done, auto fail) {
         ApiService().checkVersion(ReqVersionEntity(), hasPayload<VersionInfoEntity>(done), fail);
       }},
      {"sendCode", post, "/api/app/base/send_code", false, true,
       [=](auto done, auto fail) {
         ApiService().sendCode(ReqAuthCodeEntity(), hasPayload<VerifyCodeEntity>(done), fail);
       }},
      {"resetPasswd", post, "/api/app/base/reset_passwd", false, true,
       [=](auto done, auto fail) {
         ApiService().resetPasswd(ReqResetPasswdEntity(), hasPayload<ResetPwdEntity>(done), fail);
       }},
      {"getDeviceList", post, "/api/app/base/device_list", false, true,
       [=](auto done, auto fail) {
         ApiService().getDeviceList(ReqDeviceListEntity(), hasPayload<ResultDevicesEntity>(done), fail);
       }},
      {"accountLogin", post, "/api/app/auth/login_account", false, true,
       [=](auto done, auto fail) {
         ApiService().accountLogin(ReqLoginEntity(), hasPayload<ResultUserInfoEntity>(done), fail);
       }},
      {"register", post, "/api/app/auth/reg_account", false, true,
       [=](auto done, auto fail) {
         ApiService().registerAccount(ReqRegisterEntity(), hasPayload<ResultUserInfoEntity>(done), fail);
       }},
      {"guestLogin", post, "/api/app/auth/login_guest", false, true,
       [=](auto done, auto fail) { ApiService().guestLogin(hasPayload<ResultUserInfoEntity>(done), fail); }},
      {"getUserInfo", post, "/api/app/client/sync_userinfo", true, true,
       [=](auto done, auto fail) { ApiService().getUserInfo(hasPayload<UserInfoEntity>(done), fail); }},
      {"checkUser", post, "/api/app/client/check_user", true, true,
       [=](auto done, auto fail) { ApiService().checkUser(hasPayload<CheckUserEntity>(done), fail); }},
      {"getAreaList", post, "/api/app/client/area_list", true, true,
       [=](auto done, auto fail) { ApiService().getAreaList(hasPayload<ResultAreaEntity>(done), fail); }},
      {"reportPing", post, "/api/app/client/report_ping", false, false,
       [=](auto done, auto fail) {
         ApiService().reportPing(ReqReportPingEntity(), hasPayload<Json>(done), fail);
       }},
      {"getPayList", post, "/api/app/client/pay_list", true, true,
       [=](auto done, auto fail) { ApiService().getPayList(hasPayload<ResultPayListEntity>(done), fail); }},
      {"getPayRecords", post, "/api/app/client/pay_record", true, true,
       [=](auto done, auto fail) {
         ApiService().getPayRecords(hasPayload<ResultPayRecordsEntity>(done), fail);
       }},
      {"modifyPasswd", post, "/api/app/client/modify_passwd", false, true,
       [=](auto done, auto fail) {
         ApiService().modifyPasswd(ReqModifyPwdEntity(), hasPayload<QString>(done), fail);
       }},
      {"removeDevice", post, "/api/app/client/remove_device", false, true,
       [=](auto done, auto fail) {
         ApiService().removeDevice(ReqRemoveDeviceEntity(), hasPayload<ReqRemoveDeviceEntity>(done), fail);
       }},
      {"pay", post, "/api/payapi/pay", false, true,
       [=](auto done, auto fail) {
         ApiService().pay(ReqPayInfoEntity(), hasPayload<PayInfoEntity>(done), fail);
       }},
      {"getOrderState", QStringLiteral("GET"), "/api/payapi/orderstate/57", true, true,
       [=](auto done, auto fail) {
         ApiService().getOrderState(QStringLiteral("57"), hasPayload<qint64>(done), fail);
       }},
      {"uploadFile", post, "/api/upload", false, true,
       [=](auto done, auto fail) {
         ApiService().uploadFile(logFile, QStringLiteral("today.log"), hasPayload<UploadFileEntity>(done),
                                 fail);
       }},
      {"uploadClientLog", post, "/api/upload_client_log", false, false,
       [=](auto done, auto fail) {
         ApiService().uploadClientLog(ReqUploadLogEntity(), hasPayload<Json>(done), fail);
       }},
  };
}

// A log file to upload.
QString writeLogFile(const QTemporaryDir& dir) {
  const QString logFile = dir.filePath(QStringLiteral("today.log"));
  QFile file(logFile);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("log");
  return logFile;
}

TEST_F(ApiServiceTest, EveryEndpointUsesItsMethodPathAndResultType) {
  storeAddresses(primary.baseUrl(), primary.baseUrl());
  const QList<Endpoint> endpoints = allEndpoints(writeLogFile(dir));
  ASSERT_EQ(endpoints.size(), 20);
  for (const Endpoint& endpoint : endpoints) {
    SCOPED_TRACE(endpoint.name);
    primary.clearRequests();
    const Outcome<bool> outcome =
        await<bool>([&](auto ok, auto fail) { endpoint.start([ok](bool has) { ok(has); }, fail); });
    ASSERT_TRUE(outcome.succeeded()) << outcome.error->message.toStdString();
    EXPECT_EQ(*outcome.value, endpoint.payload);
    ASSERT_EQ(primary.requestCount(), 1);
    const RecordedRequest request = primary.requests().first();
    EXPECT_EQ(request.method, endpoint.method);
    EXPECT_EQ(request.path, endpoint.path);
    EXPECT_TRUE(request.query.isEmpty());
    EXPECT_EQ(request.body.isEmpty() && request.files.isEmpty(), endpoint.bodiless);
    EXPECT_EQ(request.header("ostype"), "4");
  }
  EXPECT_EQ(backup.requestCount(), 0);
}

TEST_F(ApiServiceTest, BaseInformationAsksWithChannelAndOstype2Only) {
  ASSERT_TRUE(
      await<BaseInfoEntity>([](auto ok, auto fail) { ApiService().getBaseInfo(ok, fail); }).succeeded());
  EXPECT_EQ(primary.requests().first().body, R"({"canalId":10000,"ostype":2})");
}

TEST_F(ApiServiceTest, GuestLoginSendsElevenKeysWithDeviceInformation) {
  device->guid = QString();  // the system reports no GUID
  const Outcome<ResultUserInfoEntity> outcome =
      await<ResultUserInfoEntity>([](auto ok, auto fail) { ApiService().guestLogin(ok, fail); });
  ASSERT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.value->token, QStringLiteral("token-guest"));
  EXPECT_EQ(primary.requests().first().body,
            R"({"userName":null,"passwd":null,"canalId":10000,"macId":"","ostype":4,"devName":"TestBook1,1",)"
            R"("appVer":"9.8.7","regType":null,"sysVer":"13","sysLan":"zh","removeId":null})");

  device->guid = QStringLiteral("4c4c4544-0042");
  ASSERT_TRUE(
      await<ResultUserInfoEntity>([](auto ok, auto fail) { ApiService().guestLogin(ok, fail); }).succeeded());
  EXPECT_EQ(primary.requests().last().json()["macId"], "4c4c4544-0042");
}

TEST_F(ApiServiceTest, GuestLoginWithoutDeviceInformationFailsWithoutARequest) {
  device->broken = true;
  const Outcome<ResultUserInfoEntity> outcome =
      await<ResultUserInfoEntity>([](auto ok, auto fail) { ApiService().guestLogin(ok, fail); });
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->code, -1);
  EXPECT_EQ(outcome.error->message, QStringLiteral("未知错误"));
  EXPECT_EQ(primary.requestCount(), 0);
}

TEST_F(ApiServiceTest, OrderStateIsAskedAtThePaymentAddressWithTheOrderNumber) {
  FakeService payment;
  ASSERT_TRUE(payment.start());
  storeAddresses(payment.baseUrl(), std::nullopt);
  payment.setData(QStringLiteral("/api/payapi/orderstate/57"), 2);
  const Outcome<qint64> outcome =
      await<qint64>([](auto ok, auto fail) { ApiService().getOrderState(QStringLiteral("57"), ok, fail); });
  ASSERT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.value, 2);
  ASSERT_EQ(payment.requestCount(), 1);
  EXPECT_EQ(payment.requests().first().path, QStringLiteral("/api/payapi/orderstate/57"));
  EXPECT_EQ(primary.requestCount(), 0);
}

TEST_F(ApiServiceTest, PaymentAndUploadAddressesAreReadAtEveryCall) {
  FakeService other;
  ASSERT_TRUE(other.start());
  storeAddresses(primary.baseUrl(), primary.baseUrl());
  ASSERT_TRUE(await<PayInfoEntity>([](auto ok, auto fail) {
                ApiService().pay(ReqPayInfoEntity(), ok, fail);
              }).succeeded());
  storeAddresses(other.baseUrl(), other.baseUrl());
  ASSERT_TRUE(await<PayInfoEntity>([](auto ok, auto fail) {
                ApiService().pay(ReqPayInfoEntity(), ok, fail);
              }).succeeded());
  ASSERT_TRUE(await<Json>([](auto ok, auto fail) {
                ApiService().uploadClientLog(ReqUploadLogEntity(), ok, fail);
              }).succeeded());
  EXPECT_EQ(primary.requestCount(), 1);
  EXPECT_EQ(other.requestCount(), 2);
}

// A payment or log-upload address that is missing, or that the token may not go to, fails the call with a
// message that says it is missing, and nothing is sent.
TEST_F(ApiServiceTest, MissingOrInvalidPaymentOrUploadAddressFailsWithAMessageThatSaysSo) {
  FakeService elsewhere;
  ASSERT_TRUE(elsewhere.start());
  const QString logFile = dir.filePath(QStringLiteral("a.log"));
  QFile(logFile).open(QIODevice::WriteOnly);
  struct Case {
    const char* name;
    bool stored;
    std::optional<QString> address;
  };
  const QList<Case> cases = {
      {"nothing stored", false, std::nullopt},
      {"stored without addresses", true, std::nullopt},
      {"stored empty", true, QStringLiteral("")},
      // Once glued onto the end of the API base address.
      {"without a scheme", true, QStringLiteral("pay.example")},
      // 0.0.0.0 reaches this machine on Linux but is no loopback address: plain http to another host.
      {"plain http elsewhere", true, QStringLiteral("http://0.0.0.0:%1").arg(elsewhere.port())},
      {"not a web address", true, QStringLiteral("ftp://127.0.0.1:%1").arg(elsewhere.port())},
      {"https without a host", true, QStringLiteral("https:///pay")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) storeAddresses(c.address, c.address);
    const Outcome<PayInfoEntity> pay =
        await<PayInfoEntity>([](auto ok, auto fail) { ApiService().pay(ReqPayInfoEntity(), ok, fail); });
    const Outcome<qint64> state =
        await<qint64>([](auto ok, auto fail) { ApiService().getOrderState(QStringLiteral("1"), ok, fail); });
    const Outcome<UploadFileEntity> upload = await<UploadFileEntity>(
        [&](auto ok, auto fail) { ApiService().uploadFile(logFile, QStringLiteral("a.log"), ok, fail); });
    const Outcome<Json> report =
        await<Json>([](auto ok, auto fail) { ApiService().uploadClientLog(ReqUploadLogEntity(), ok, fail); });
    for (const auto& error : {pay.error, state.error}) {
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->code, -1);
      EXPECT_EQ(error->message, ApiService::missingPayUrlMessage);
    }
    for (const auto& error : {upload.error, report.error}) {
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->code, -1);
      EXPECT_EQ(error->message, ApiService::missingUploadLogUrlMessage);
    }
  }
  EXPECT_EQ(primary.requestCount() + backup.requestCount() + elsewhere.requestCount(), 0);
  EXPECT_TRUE(RequestClient::instance().retryHost().isEmpty());
}

// Every call with a body (the logins, the registration, codes, passwords, devices, the payment, the
// reports and the upload: all that change something on the service) reaches each address once when the
// connection drops before any reply: Qt does not send it again by itself. Relative paths fail over once.
TEST_F(ApiServiceTest, CallsWithABodyReachEachAddressOnceWhenTheConnectionDrops) {
  FakeService payment;
  ASSERT_TRUE(payment.start());
  storeAddresses(payment.baseUrl(), payment.baseUrl());
  for (FakeService* fake : {&primary, &backup, &payment})
    fake->setReply(QStringLiteral("/api/*"), FakeReply::drop());
  const QStringList absolute = {"pay", "uploadFile", "uploadClientLog"};
  for (const Endpoint& endpoint : allEndpoints(writeLogFile(dir))) {
    if (endpoint.bodiless) continue;
    SCOPED_TRACE(endpoint.name);
    // New connections each time: Qt re-sends only while a connection has reconnect attempts left.
    RequestClient::instance().resetForTesting();
    RequestClient::instance().setTimeouts(shortTimeouts());
    primaryBaseUrl = primary.baseUrl();
    backupBaseUrl = backup.baseUrl();
    for (FakeService* fake : {&primary, &backup, &payment}) fake->clearRequests();

    const Outcome<bool> outcome =
        await<bool>([&](auto ok, auto fail) { endpoint.start([ok](bool has) { ok(has); }, fail); });
    ASSERT_TRUE(outcome.error.has_value());
    const bool isAbsolute = absolute.contains(QLatin1String(endpoint.name));
    EXPECT_EQ(primary.requestsTo(endpoint.path).size(), isAbsolute ? 0 : 1);
    EXPECT_EQ(backup.requestsTo(endpoint.path).size(), isAbsolute ? 0 : 1);
    EXPECT_EQ(payment.requestsTo(endpoint.path).size(), isAbsolute ? 1 : 0);
  }
}

TEST_F(ApiServiceTest, PaymentAndReportFailuresAreNotRetriedButRelativeCallsAre) {
  primaryBaseUrl = refusedAddress();
  storeAddresses(refusedAddress(), refusedAddress());
  const Outcome<PayInfoEntity> pay =
      await<PayInfoEntity>([](auto ok, auto fail) { ApiService().pay(ReqPayInfoEntity(), ok, fail); });
  const Outcome<Json> report =
      await<Json>([](auto ok, auto fail) { ApiService().uploadClientLog(ReqUploadLogEntity(), ok, fail); });
  for (const auto& error : {pay.error, report.error}) {
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->message.startsWith(QStringLiteral("The connection errored: ")));
  }
  EXPECT_EQ(backup.requestCount(), 0);
  EXPECT_TRUE(RequestClient::instance().retryHost().isEmpty());

  const Outcome<ResultAreaEntity> areas =
      await<ResultAreaEntity>([](auto ok, auto fail) { ApiService().getAreaList(ok, fail); });
  ASSERT_TRUE(areas.succeeded());
  ASSERT_TRUE(areas.value && areas.value->games);
  EXPECT_EQ(areas.value->games->first().nodes->size(), 2);
  EXPECT_EQ(backup.requestCount(), 1);
}

}  // namespace
