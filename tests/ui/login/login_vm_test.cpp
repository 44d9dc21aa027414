// LoginPageVM and ResetPasswordPageVM against the fake service: the real HTTP client, runner and API
// service underneath.
#include <gtest/gtest.h>

#include <QTest>

#include "core/api/api_exception.h"
#include "core/utils/sp_util.h"
#include "core/viewmodel/login_page_vm.h"
#include "core/viewmodel/mine_page_vm.h"
#include "core/viewmodel/reset_password_page_vm.h"
#include "ui/login/login_test_support.h"

using namespace login_test;

namespace {

const QString kLogin = QStringLiteral("/api/app/auth/login_account");
const QString kRegister = QStringLiteral("/api/app/auth/reg_account");
const QString kSendCode = QStringLiteral("/api/app/base/send_code");
const QString kDevices = QStringLiteral("/api/app/base/device_list");
const QString kReset = QStringLiteral("/api/app/base/reset_passwd");
const QString kGuest = QStringLiteral("/api/app/auth/login_guest");
const QString kRefresh = QStringLiteral("/api/app/client/sync_userinfo");

// What one operation ended with.
struct Outcome {
  int successes = 0;
  QList<ApiException> errors;
  bool ended() const { return successes + errors.size() > 0; }
};

class LoginVMTest : public FakeServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeServiceTest::SetUp());
    device = std::make_shared<FixedDevice>();
    ApiService::setDeviceInfoProvider(device);
    auto& sp = SpUtil::instance();
    for (const char* key : {"token", "username", "regType"}) sp.remove(QString::fromLatin1(key));
    sp.removeUserInfo();
    sp.removePassword();
    setBaseInfo(3, 1, 1);
  }
  void TearDown() override {
    CountDownUtils::instance().closeCountDown();
    CountDownUtils::instance().setTickInterval(1000);
    ApiService::setDeviceInfoProvider(nullptr);
    LoadingOverlay::dismiss();
  }

  static void setBaseInfo(std::optional<qint64> regType, qint64 mobileCode, qint64 emailCode) {
    BaseInfoEntity info;
    info.regType = regType;
    info.enableMobileCode = mobileCode;
    info.enableEMailCode = emailCode;
    SpUtil::instance().setBaseInfo(info);
  }

  Json lastBody(const QString& path) {
    const auto requests = fake.requestsTo(path);
    return requests.isEmpty() ? Json() : requests.last().json();
  }

  static LoginPageVM::Done succeed(Outcome& o) {
    return [&o] { ++o.successes; };
  }
  static ApiErrorCallback fail(Outcome& o) {
    return [&o](const ApiException& e) { o.errors.append(e); };
  }
  static void waitFor(const Outcome& o) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return o.ended(); }, 5000));
  }

  std::shared_ptr<FixedDevice> device;
};

TEST_F(LoginVMTest, EmailLoginStoresTheSignInAndAnnouncesIt) {
  EventLog log({Events::refreshRechargeList, Events::logout});
  LoginPageVM vm(false);
  Outcome o;
  vm.login(QStringLiteral("user@example.com"), QStringLiteral(" pw "), 0, succeed(o), fail(o));
  waitFor(o);
  ASSERT_EQ(o.successes, 1);

  const Json body = lastBody(kLogin);
  EXPECT_EQ(body["userName"], "user@example.com");
  EXPECT_EQ(body["passwd"], " pw ");
  EXPECT_EQ(body["canalId"], 10000);
  EXPECT_EQ(body["removeId"], 0);
  EXPECT_EQ(body["regType"], 1);
  EXPECT_EQ(body["macId"], "guid-1");
  EXPECT_EQ(body["devName"], "Mac14,2");
  EXPECT_EQ(body["ostype"], 4);
  EXPECT_EQ(body["sysVer"], "14");
  EXPECT_EQ(body["sysLan"], "zh");
  EXPECT_EQ(body["appVer"], "1.0.0");

  EXPECT_EQ(log.names(), (QStringList{Events::refreshRechargeList, Events::logout}));
  const auto* user = std::any_cast<UserInfoEntity>(&log.events.at(1).second);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->userId, 1001);

  auto& sp = SpUtil::instance();
  EXPECT_EQ(sp.getString("token"), "token-account");
  ASSERT_TRUE(sp.getUserInfo());
  EXPECT_EQ(sp.getUserInfo()->userId, 1001);
  EXPECT_EQ(sp.getPassword(), " pw ");
  EXPECT_EQ(sp.getString("username"), "user@example.com");
  EXPECT_EQ(sp.getInt("regType"), 1);
  // The runner's overlay is gone before the page hears of the success.
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
}

TEST_F(LoginVMTest, PhoneNamesCarryTheDiallingCodeExceptTheRememberedLoginName) {
  {
    LoginPageVM vm(false);
    vm.setLoginType(1);
    vm.setAreaCode(QStringLiteral("+852"));
    Outcome o;
    vm.login(QStringLiteral("5551234"), QStringLiteral("secret1"), 0, succeed(o), fail(o));
    waitFor(o);
    EXPECT_EQ(lastBody(kLogin)["userName"], "+8525551234");
    EXPECT_EQ(lastBody(kLogin)["regType"], 2);
    EXPECT_EQ(SpUtil::instance().getString("username"), "5551234");
    EXPECT_EQ(SpUtil::instance().getInt("regType"), 2);
  }
  {
    LoginPageVM vm(true);
    vm.setLoginType(1);
    Outcome o;
    vm.registerAccount(QStringLiteral("13800"), QStringLiteral("secret1"), QStringLiteral("1234"), succeed(o),
                       fail(o));
    waitFor(o);
    EXPECT_EQ(o.successes, 1);
    EXPECT_EQ(lastBody(kRegister)["userName"], "+8613800");
    EXPECT_EQ(SpUtil::instance().getString("username"), "+8613800");
    EXPECT_EQ(SpUtil::instance().getString("token"), "token-registered");
  }
}

TEST_F(LoginVMTest, RequestRegTypeFollowsTheBaseInformation) {
  struct Case {
    std::optional<qint64> baseRegType;  // nullopt with `stored` false: no base information at all
    bool stored;
    qint64 email;
    qint64 phone;
  };
  for (const Case c : {Case{3, true, 1, 2}, Case{1, true, 1, 1}, Case{2, true, 2, 2},
                       Case{std::nullopt, true, 0, 0}, Case{std::nullopt, false, 0, 0}}) {
    if (c.stored)
      setBaseInfo(c.baseRegType, 0, 0);
    else
      SpUtil::instance().remove(storeKey(StoreKeys::baseInfo));
    LoginPageVM vm(false);
    EXPECT_EQ(vm.requestRegType(), c.email) << c.baseRegType.value_or(-1) << c.stored;
    vm.setLoginType(1);
    EXPECT_EQ(vm.requestRegType(), c.phone) << c.baseRegType.value_or(-1) << c.stored;
  }
  // The request carries it; the stored kind follows the tab whatever the service says.
  setBaseInfo(1, 0, 0);
  LoginPageVM vm(false);
  vm.setLoginType(1);
  Outcome o;
  vm.login(QStringLiteral("1"), QStringLiteral("p"), 0, succeed(o), fail(o));
  waitFor(o);
  EXPECT_EQ(lastBody(kLogin)["regType"], 1);
  EXPECT_EQ(SpUtil::instance().getInt("regType"), 2);
}

// A sign-in answer with a token but no user, or with a user but no token (absent or empty), fails as an
// unreadable answer does, and the account signed in before stays exactly as it was: its token (also on the
// service calls that follow), its user, password and remembered name, here and for a later run.
TEST_F(LoginVMTest, AnswerWithoutUserOrTokenLeavesTheSignedInAccountAsItWas) {
  struct Case {
    const char* name;
    QString path;
    std::function<void(Outcome&)> signIn;
  };
  std::unique_ptr<LoginPageVM> loginVM;
  std::unique_ptr<MinePageVM> mineVM;
  const Case cases[] = {
      {"login", kLogin,
       [&](Outcome& o) {
         loginVM = std::make_unique<LoginPageVM>(false);
         loginVM->login(QStringLiteral("new@example.com"), QStringLiteral("new-pw"), 0, succeed(o), fail(o));
       }},
      {"registration", kRegister,
       [&](Outcome& o) {
         loginVM = std::make_unique<LoginPageVM>(true);
         loginVM->registerAccount(QStringLiteral("new@example.com"), QStringLiteral("new-pw"),
                                  QStringLiteral("1234"), succeed(o), fail(o));
       }},
      {"account page's guest login", kGuest,
       [&](Outcome& o) {
         mineVM = std::make_unique<MinePageVM>();
         mineVM->guestLogin([&o] { ++o.successes; }, fail(o));
       }},
  };
  for (const Case& c : cases)
    for (const auto& [answerName, answer] : test_support::halfSignInAnswers(fake.fixtureData(c.path))) {
      SCOPED_TRACE(std::string(c.name) + ", answer " + answerName);
      auto& sp = SpUtil::instance();
      UserInfoEntity member;
      member.userId = 7;
      member.userName = QStringLiteral("member@example.com");
      member.isGuest = 0;
      sp.putString(QStringLiteral("token"), QStringLiteral("token-member"));
      sp.setUserInfo(member);
      sp.setPassword(QStringLiteral("member-pw"));
      sp.putString(QStringLiteral("username"), QStringLiteral("member@example.com"));
      sp.putInt(QStringLiteral("regType"), 1);
      fake.resetReplies();
      fake.clearRequests();
      fake.setData(c.path, answer);
      EventLog log({Events::refreshRechargeList, Events::logout});

      Outcome o;
      c.signIn(o);
      waitFor(o);
      EXPECT_EQ(o.errors.size(), 1);
      if (!o.errors.isEmpty()) {
        EXPECT_EQ(o.errors[0].code, -1);
        EXPECT_EQ(o.errors[0].message, "未知错误");
      }
      EXPECT_EQ(o.successes, 0);
      EXPECT_TRUE(log.events.isEmpty());
      if (mineVM) {
        EXPECT_TRUE(mineVM->userInfo && mineVM->userInfo->userId == 7);
      }

      auto expectTheMember = [](const SpUtil& store) {
        EXPECT_EQ(store.getString("token"), "token-member");
        EXPECT_TRUE(store.getUserInfo() && store.getUserInfo()->userId == 7);
        EXPECT_EQ(store.getPassword(), "member-pw");
        EXPECT_EQ(store.getString("username"), "member@example.com");
        EXPECT_EQ(store.getInt("regType"), 1);
      };
      // What the client uses from now on.
      expectTheMember(sp);
      bool refreshed = false;
      ApiService::instance().getUserInfo([&](auto) { refreshed = true; }, [&](auto) { refreshed = true; });
      ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, 5000));
      ASSERT_EQ(fake.requestsTo(kRefresh).size(), 1);
      EXPECT_EQ(fake.requestsTo(kRefresh).first().header("token"), "token-member");

      // What a later run finds.
      ASSERT_TRUE(sp.drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
      SpUtil fresh;
      bool ready = false;
      fresh.init([&] { ready = true; });
      ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 10000));
      expectTheMember(fresh);

      loginVM.reset();
      mineVM.reset();
    }
}

TEST_F(LoginVMTest, EmptyAnswerEndsSilently) {
  fake.setData(kLogin, nullptr);
  EventLog log({Events::logout});
  LoginPageVM vm(false);
  Outcome o;
  vm.login(QStringLiteral("a@b.c"), QStringLiteral("pw"), 0, succeed(o), fail(o));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.requestsTo(kLogin).isEmpty(); }, 5000));
  QTest::qWait(150);
  EXPECT_FALSE(o.ended());
  EXPECT_TRUE(log.events.isEmpty());
  EXPECT_EQ(SpUtil::instance().getString("token"), "");
}

TEST_F(LoginVMTest, DeviceLimitAndTheDeviceList) {
  fake.failNext(kLogin, FakeReply::serviceError(769, QStringLiteral("设备超限")));
  LoginPageVM vm(false);
  Outcome o;
  vm.login(QStringLiteral("a@b.c"), QStringLiteral("pw"), 0, succeed(o), fail(o));
  waitFor(o);
  ASSERT_EQ(o.errors.size(), 1);
  EXPECT_EQ(o.errors[0].code, 769);
  EXPECT_EQ(o.errors[0].message, "设备超限");

  vm.setLoginType(1);
  std::optional<std::optional<QList<DeviceInfoEntity>>> devices;
  vm.getDeviceList(QStringLiteral("5551234"), [&](auto list) { devices = list; }, {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return devices.has_value(); }, 5000));
  EXPECT_EQ(lastBody(kDevices)["userName"], "+865551234");
  ASSERT_TRUE(devices->has_value());
  ASSERT_EQ((*devices)->size(), 2);
  EXPECT_EQ((*devices)->at(0).devId, 11);
  EXPECT_EQ((*devices)->at(1).devName, "iPhone");

  // The repeated login names the device to sign out.
  Outcome again;
  vm.login(QStringLiteral("5551234"), QStringLiteral("pw"), 11, succeed(again), fail(again));
  waitFor(again);
  EXPECT_EQ(lastBody(kLogin)["removeId"], 11);
}

TEST_F(LoginVMTest, DeviceListWithoutListGivesNothing) {
  for (const Json& data : {Json{{"devices", nullptr}}, Json::object(), Json()}) {
    fake.setData(kDevices, data);
    LoginPageVM vm(false);
    bool called = false;
    std::optional<QList<DeviceInfoEntity>> devices{QList<DeviceInfoEntity>{}};
    vm.getDeviceList(QStringLiteral("a"), [&](auto list) { called = true, devices = list; }, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000)) << data.dump();
    EXPECT_FALSE(devices.has_value()) << data.dump();
  }
}

TEST_F(LoginVMTest, WhichCallbacksReachADisposedModel) {
  // Login errors and the device list reach the page after disposal; register, send-code and success
  // callbacks do not.
  fake.setReply(kLogin, FakeReply::serviceError(300, QStringLiteral("x")));
  fake.setReply(kRegister, FakeReply::serviceError(300, QStringLiteral("x")));
  fake.setReply(kSendCode, FakeReply::serviceError(300, QStringLiteral("x")));
  LoginPageVM vm(true);
  Outcome login, reg, send;
  bool devices = false;
  vm.login(QStringLiteral("a"), QStringLiteral("b"), 0, succeed(login), fail(login));
  vm.registerAccount(QStringLiteral("a"), QStringLiteral("b"), QString(), succeed(reg), fail(reg));
  vm.sendCode(QStringLiteral("a"), succeed(send), fail(send));
  vm.getDeviceList(QStringLiteral("a"), [&](auto) { devices = true; }, {});
  vm.dispose();
  ASSERT_TRUE(QTest::qWaitFor([&] { return login.ended() && devices; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requestCount() == 4; }, 5000));
  QTest::qWait(150);
  EXPECT_EQ(login.errors.size(), 1);
  EXPECT_FALSE(reg.ended());
  EXPECT_FALSE(send.ended());

  // A successful login after disposal still stores and announces, without the page's callback.
  fake.resetReplies();
  EventLog log({Events::logout});
  LoginPageVM gone(false);
  Outcome o;
  gone.login(QStringLiteral("a@b.c"), QStringLiteral("pw"), 0, succeed(o), fail(o));
  gone.dispose();
  ASSERT_TRUE(QTest::qWaitFor([&] { return SpUtil::instance().getString("username") == "a@b.c"; }, 5000));
  EXPECT_EQ(log.events.size(), 1);
  EXPECT_FALSE(o.ended());
}

TEST_F(LoginVMTest, RegistrationBody) {
  device->guid = QString();  // the system reports no GUID
  LoginPageVM vm(true, {[] { return QStringLiteral("spreadVid=88&agentCode=A1"); }});
  Outcome o;
  vm.registerAccount(QStringLiteral("new@example.com"), QStringLiteral("secret1"), QString(), succeed(o),
                     fail(o));
  waitFor(o);
  const Json body = lastBody(kRegister);
  EXPECT_EQ(body["userName"], "new@example.com");
  EXPECT_EQ(body["passwd"], "secret1");
  EXPECT_EQ(body["vcode"], "");
  EXPECT_EQ(body["regType"], 1);
  EXPECT_EQ(body["macId"], "");
  EXPECT_EQ(body["spreadVid"], "88");
  EXPECT_EQ(body["agentCode"], "A1");
  for (const char* key : {"parentId", "sysVer", "sysLan"}) EXPECT_TRUE(body[key].is_null()) << key;
  EXPECT_EQ(SpUtil::instance().getPassword(), "secret1");
}

TEST_F(LoginVMTest, ReferralCodesFromTheClipboard) {
  struct Case {
    const char* text;
    const char* spreadVid;
    const char* agentCode;
  };
  for (const Case c :
       {Case{"spreadVid=88&agentCode=A1", "88", "A1"}, Case{"agentCode=A1&spreadVid=88", "A1", "88"},
        Case{"spreadVid=88", "88", ""}, Case{"spreadVid=88=9", "88", ""}, Case{"agentCode=A1", "", "A1"},
        Case{"x spreadVid=agentCode=", "", ""}, Case{"hello", "", ""}, Case{"", "", ""}}) {
    const auto [spread, agent] = LoginPageVM::referralCodes(QString::fromUtf8(c.text));
    EXPECT_EQ(spread, QString::fromUtf8(c.spreadVid)) << c.text;
    EXPECT_EQ(agent, QString::fromUtf8(c.agentCode)) << c.text;
  }
}

TEST_F(LoginVMTest, CodeRowRule) {
  struct Case {
    bool isRegister;
    int loginType;
    qint64 mobile;
    qint64 email;
    bool required;
  };
  for (const Case c : {Case{true, 1, 1, 0, true}, Case{true, 1, 0, 1, false}, Case{true, 0, 0, 1, true},
                       Case{true, 0, 1, 0, false}, Case{false, 1, 1, 1, false}}) {
    setBaseInfo(3, c.mobile, c.email);
    LoginPageVM vm(c.isRegister);
    vm.setLoginType(c.loginType);
    EXPECT_EQ(vm.codeRequired(), c.required) << c.isRegister << c.loginType << c.mobile << c.email;
  }
  SpUtil::instance().remove(storeKey(StoreKeys::baseInfo));
  LoginPageVM vm(true);
  EXPECT_FALSE(vm.codeRequired());
}

TEST_F(LoginVMTest, SendCodeBodiesOfBothPages) {
  LoginPageVM login(true);
  login.setLoginType(1);
  Outcome a;
  login.sendCode(QStringLiteral("5551234"), succeed(a), fail(a));
  waitFor(a);
  EXPECT_EQ(lastBody(kSendCode),
            (Json{{"canalId", 10000}, {"userName", "+865551234"}, {"userType", 1}, {"usedfor", 0}}));
  login.setLoginType(0);
  Outcome b;
  login.sendCode(QStringLiteral("a@b.c"), succeed(b), fail(b));
  waitFor(b);
  EXPECT_EQ(lastBody(kSendCode)["userType"], 0);
  EXPECT_EQ(lastBody(kSendCode)["userName"], "a@b.c");

  ResetPasswordPageVM reset;
  Outcome c;
  reset.sendCode(QStringLiteral("5551234"), succeed(c), fail(c));  // phone tab (0)
  waitFor(c);
  EXPECT_EQ(lastBody(kSendCode),
            (Json{{"canalId", 10000}, {"userName", "+865551234"}, {"userType", 1}, {"usedfor", 1}}));
  reset.setLoginType(1);
  Outcome d;
  reset.sendCode(QStringLiteral("a@b.c"), succeed(d), fail(d));
  waitFor(d);
  EXPECT_EQ(lastBody(kSendCode)["userType"], 0);
  EXPECT_EQ(lastBody(kSendCode)["userName"], "a@b.c");
}

TEST_F(LoginVMTest, CountdownTicksReachEveryLiveModel) {
  auto& countdown = CountDownUtils::instance();
  countdown.setTickInterval(10);
  auto login = std::make_unique<LoginPageVM>(false);
  QList<int> loginSeen;
  login->addListener([&] { loginSeen.append(login->countDown()); });
  login->startCountDown();
  login->startCountDown();  // a second start while running does nothing
  ASSERT_TRUE(QTest::qWaitFor([&] { return login->countDown() <= 42; }, 5000));

  // A reset page opened now starts from the running count; both follow the ticks to the end.
  auto reset = std::make_unique<ResetPasswordPageVM>();
  const int startedAt = reset->countDown();
  EXPECT_EQ(startedAt, countdown.count);
  EXPECT_LT(startedAt, 60);
  QList<int> resetSeen;
  reset->addListener([&] { resetSeen.append(reset->countDown()); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !countdown.running(); }, 5000));
  EXPECT_EQ(reset->countDown(), 60);
  EXPECT_EQ(login->countDown(), 60);

  // One tick at a time, none skipped: the login model from 59 down, the reset model from where it started.
  ASSERT_EQ(loginSeen.size(), 60);
  for (int i = 0; i < 59; ++i) EXPECT_EQ(loginSeen[i], 59 - i);
  EXPECT_EQ(loginSeen.last(), 60);
  ASSERT_FALSE(resetSeen.isEmpty());
  EXPECT_EQ(resetSeen.first(), startedAt - 1);
  EXPECT_EQ(resetSeen.last(), 60);

  // A destroyed model is not reached; the one still alive keeps following.
  reset.reset();
  countdown.startCountDown();
  ASSERT_TRUE(QTest::qWaitFor([&] { return login->countDown() < 58; }, 5000));
}

TEST_F(LoginVMTest, ResetStoresTheNewPassword) {
  UserInfoEntity member;
  member.userId = 7;
  member.userName = QStringLiteral("+865551234");
  member.isGuest = 0;
  SpUtil::instance().storeAccount(QStringLiteral("token-member"), member, QStringLiteral("old"),
                                  AccountChange::ByUser);
  ResetPasswordPageVM vm;
  Outcome o;
  vm.resetPasswd(QStringLiteral("5551234"), QStringLiteral("newpass1"), QStringLiteral("4321"), succeed(o),
                 fail(o));
  waitFor(o);
  EXPECT_EQ(o.successes, 1);
  EXPECT_EQ(lastBody(kReset),
            (Json{{"recvName", "+865551234"}, {"newPasswd", "newpass1"}, {"vcode", "4321"}, {"regType", 2}}));
  EXPECT_EQ(SpUtil::instance().getPassword(), "newpass1");

  vm.setLoginType(1);
  fake.setReply(kReset, FakeReply::serviceError(301, QStringLiteral("验证码错误")));
  Outcome failed;
  vm.resetPasswd(QStringLiteral("a@b.c"), QStringLiteral("other12"), QStringLiteral("1"), succeed(failed),
                 fail(failed));
  waitFor(failed);
  ASSERT_EQ(failed.errors.size(), 1);
  EXPECT_EQ(failed.errors[0].message, "验证码错误");
  EXPECT_EQ(lastBody(kReset)["regType"], 1);
  EXPECT_EQ(lastBody(kReset)["recvName"], "a@b.c");
  EXPECT_EQ(SpUtil::instance().getPassword(), "newpass1");
}

// A reset stores its new password only beside the stored account it reset (the signed-in one, or the one
// whose session the service ended): a phone account by its dialling code and number, an e-mail account by
// its address, in any case. Beside a guest, or another account, the stored password stays as it was.
TEST_F(LoginVMTest, ResetStoresTheNewPasswordOnlyBesideTheAccountReset) {
  const auto user = [](qint64 id, const char* name, const char* mobile, const char* email, qint64 isGuest) {
    return UserInfoEntity::fromJson(
        Json{{"userId", id}, {"userName", name}, {"mobile", mobile}, {"email", email}, {"isGuest", isGuest}});
  };
  const UserInfoEntity phoneMember = user(7, "+865551234", "+865551234", "", 0);
  const UserInfoEntity emailMember = user(8, "m@example.com", "+85266667777", "m@example.com", 0);
  const UserInfoEntity guest = user(9001, "guest9001", "", "", 1);
  struct Case {
    const char* name;
    std::optional<UserInfoEntity> stored;
    int loginType;  // 0 phone, 1 e-mail
    const char* areaCode;
    const char* account;
    bool storesIt;
  };
  const Case cases[] = {
      {"the phone member", phoneMember, 0, "+86", "5551234", true},
      {"the phone member's number with another dialling code", phoneMember, 0, "+852", "5551234", false},
      {"another number", phoneMember, 0, "+86", "5551235", false},
      {"the e-mail member, in other case", emailMember, 1, "+86", "M@Example.COM", true},
      {"the e-mail member by its phone", emailMember, 0, "+852", "66667777", true},
      {"another e-mail address", emailMember, 1, "+86", "x@example.com", false},
      {"as a guest", guest, 0, "+86", "5551234", false},
      {"nothing stored", std::nullopt, 1, "+86", "m@example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& sp = SpUtil::instance();
    const QString old = c.stored && c.stored->isGuest != 1 ? QStringLiteral("old-pw") : QString();
    if (c.stored) {
      sp.storeAccount(QStringLiteral("token-stored"), *c.stored, old, AccountChange::ByUser);
    } else {
      sp.clearAccount(AccountChange::ByUser);
    }
    ResetPasswordPageVM vm;
    vm.setLoginType(c.loginType);
    vm.setAreaCode(QString::fromLatin1(c.areaCode));
    Outcome o;
    vm.resetPasswd(QString::fromLatin1(c.account), QStringLiteral("newpass1"), QStringLiteral("4321"),
                   succeed(o), fail(o));
    waitFor(o);
    EXPECT_EQ(o.successes, 1);
    EXPECT_EQ(sp.getPassword(), c.storesIt ? QStringLiteral("newpass1") : old);
    EXPECT_EQ(sp.getString("token"), c.stored ? "token-stored" : "");
  }
}

}  // namespace
