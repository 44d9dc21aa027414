// The signed-in account across real starts of the program (runs of this binary, "phases") against the real
// keyring (gnome-keyring in the private session bus of the test) or with no session bus at all, the sign-in
// answered by the fake service: a phase killed with SIGKILL a few milliseconds after the answer left the
// service, the keyring's daemon stopped with SIGSTOP during a run or at its start. The next start must find
// one account whole, its token beside its own user and password. Also: sequences of starts (the splash),
// sign-ins, registrations, password resets and the daemon's forced logout, after which a stored password
// sits beside its own account only; and an account stored by an earlier version of the program.
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/api/api_service.h"
#include "core/api/device_info_provider.h"
#include "core/common/event_bus.h"
#include "core/common/open_connect_manager.h"
#include "core/common/routes.h"
#include "core/generated/json/json_text.h"
#include "core/utils/app_exit.h"
#include "core/utils/app_paths.h"
#include "core/utils/secret_store.h"
#include "core/utils/sp_util.h"
#include "core/viewmodel/login_page_vm.h"
#include "core/viewmodel/main_page_vm.h"
#include "core/viewmodel/mine_page_vm.h"
#include "core/viewmodel/reset_password_page_vm.h"
#include "support/fake_channel_daemon.h"
#include "support/fake_service_test.h"
#include "support/splash_routes.h"
#include "ui/pages/home/home_page.h"

namespace {

const char* const kPhase = "ZARVO_ACCOUNT_PHASE";
const QString kLogin = QStringLiteral("/api/app/auth/login_account");
const QString kGuest = QStringLiteral("/api/app/auth/login_guest");
const QString kRegister = QStringLiteral("/api/app/auth/reg_account");
const QString kReset = QStringLiteral("/api/app/base/reset_passwd");
const QString kUserRefresh = QStringLiteral("/api/app/client/sync_userinfo");
const QString kMemberToken = QStringLiteral("token-member");
const qint64 kMemberId = 1001;
const QString kMemberPassword = QStringLiteral("pw-member");
const QString kMemberEmail = QStringLiteral("member@example.com");
// The member's password after a reset.
const QString kResetPassword = QStringLiteral("pw-member-reset");
// An account registered on the login page.
const QString kRegisteredToken = QStringLiteral("token-registered");
const qint64 kRegisteredId = 1002;
const QString kRegisteredPassword = QStringLiteral("pw-registered");
// The account an earlier version of the program signed in.
const QString kEarlierToken = QStringLiteral("token-earlier");
const qint64 kEarlierId = 2001;
const QString kEarlierPassword = QStringLiteral("pw-earlier");

QString env(const char* name) {
  return qEnvironmentVariable(name);
}

// Stops or continues the keyring's daemon of the test's own session bus; never anything else (a pid of 0
// or less would signal a whole process group).
void signalKeyring(int pid, int signal) {
  ASSERT_GT(pid, 1);
  ASSERT_EQ(::kill(pid, signal), 0);
}

// ------------------------------------------------------------------------------------------------------
// The phases (child side)

class FixedDevice : public DeviceInfoProvider {
 public:
  QString machineGuid() const override { return QStringLiteral("guid-1"); }
  QString modelName() const override { return QStringLiteral("Mac14,2"); }
  int majorOsVersion() const override { return 14; }
  QString appVersion() const override { return QStringLiteral("1.0.0"); }
};

Json userJson(qint64 id, bool guest) {
  return Json{{"userId", id},
              {"userName", (guest ? "guest" : "member") + std::to_string(id)},
              {"isGuest", guest ? 1 : 0},
              {"vipLevel", guest ? 0 : 1},
              {"email", id == kMemberId ? kMemberEmail.toStdString() : ""}};
}

// Guest n: token "token-guest-n", user id 9000 + n, no password.
void storeGuestByHand(int n) {
  auto& sp = SpUtil::instance();
  sp.putString(QStringLiteral("token"), QStringLiteral("token-guest-%1").arg(n));
  sp.setUserInfo(UserInfoEntityFromJson(userJson(9000 + n, true)));
  sp.removePassword();
  EXPECT_TRUE(sp.drain(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
}

// Locks the keyring that holds the account (as the desktop's screen lock does); its unlock asks for the
// password.
void lockLoginKeyring() {
  QDBusMessage lock = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
      QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
  lock.setArguments({QVariant::fromValue(
      QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))})});
  const QDBusMessage locked = QDBusConnection::sessionBus().call(lock, QDBus::Block, 10000);
  ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();
}

// Kills this process `ms` milliseconds after the handler answered.
FakeReply answerThenDie(const Json& data, int ms) {
  std::thread([ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(::getpid(), SIGKILL);
  }).detach();
  return FakeReply::envelope(data);
}

// The user signs in as the member on the login page's view model; then the program ends through its
// ordinary way out (the drain within its bound), unless a kill comes first.
void signInAsMember(FakeService& fake, int killAfterMs) {
  const Json answer{{"token", kMemberToken.toStdString()}, {"userInfo", userJson(kMemberId, false)}};
  if (killAfterMs >= 0) {
    fake.setHandler(
        kLogin, [answer, killAfterMs](const RecordedRequest&) { return answerThenDie(answer, killAfterMs); });
  } else {
    fake.setData(kLogin, answer);
  }
  LoginPageVM vm(false);
  bool ended = false;
  vm.login(
      QStringLiteral("member@example.com"), kMemberPassword, 0, [&] { ended = true; },
      [&](const ApiException& e) {
        ADD_FAILURE() << e.message.toStdString();
        ended = true;
      });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 20000));
  if (killAfterMs >= 0) QTest::qWait(20000);  // the kill comes first
}

// The user signs out on the account page: a guest account replaces the stored one.
void signOutToGuest(FakeService& fake, int n, int killAfterMs) {
  const Json answer{{"token", QStringLiteral("token-guest-%1").arg(n).toStdString()},
                    {"userInfo", userJson(9000 + n, true)}};
  fake.setHandler(
      kGuest, [answer, killAfterMs](const RecordedRequest&) { return answerThenDie(answer, killAfterMs); });
  auto& sp = SpUtil::instance();
  sp.remove(QStringLiteral("token"));
  sp.removeUserInfo();
  sp.removePassword();
  MinePageVM vm;
  vm.guestLogin([] {}, [](const ApiException& e) { ADD_FAILURE() << e.message.toStdString(); });
  QTest::qWait(20000);  // the kill comes first
}

// The passwords an account may have stored beside it: none for a guest.
QStringList ownPasswords(qint64 userId) {
  if (userId == kMemberId) return {kMemberPassword, kResetPassword};
  if (userId == kRegisteredId) return {kRegisteredPassword};
  if (userId == kEarlierId) return {kEarlierPassword};
  return {};
}

// What this start shows: one account whole, or none. `expected`: the token it must be; `password`: the
// password it must have, when given.
void checkOneAccount(const QString& expected, bool notTheMember, const std::optional<QString>& password) {
  auto& sp = SpUtil::instance();
  const QString token = sp.getString(QStringLiteral("token"));
  const std::optional<UserInfoEntity> user = sp.getUserInfo();
  const QString stored = sp.getPassword();
  const qint64 userId = user && user->userId ? *user->userId : 0;
  SCOPED_TRACE(
      QStringLiteral("token %1, user %2, password %3").arg(token).arg(userId).arg(stored).toStdString());
  std::printf("ACCOUNT %s\n", token.toUtf8().constData());
  if (!expected.isEmpty()) {
    EXPECT_EQ(token, expected);
  }
  if (password) {
    EXPECT_EQ(stored, *password);
  }
  if (notTheMember) {
    EXPECT_NE(userId, kMemberId);
  }
  const std::pair<QString, qint64> accounts[] = {
      {kMemberToken, kMemberId}, {kRegisteredToken, kRegisteredId}, {kEarlierToken, kEarlierId}};
  if (token.startsWith(QLatin1String("token-guest-"))) {
    EXPECT_EQ(userId, 9000 + token.mid(12).toLongLong());
  } else if (!token.isEmpty()) {
    bool known = false;
    for (const auto& [accountToken, id] : accounts) {
      if (token != accountToken) continue;
      known = true;
      EXPECT_EQ(userId, id);
      EXPECT_FALSE(stored.isEmpty());
    }
    EXPECT_TRUE(known);
  } else {
    EXPECT_EQ(userId, 0);
    EXPECT_EQ(stored, "");
  }
  // A password is only ever beside its own account, and the line is built with the two together.
  if (!stored.isEmpty()) {
    EXPECT_TRUE(ownPasswords(userId).contains(stored)) << "another account's password";
  }
  const std::optional<QVariantMap> line = OpenConnectManager::buildProxyArguments(NodeInfoEntity{});
  ASSERT_EQ(line.has_value(), user.has_value());
  if (line) {
    EXPECT_EQ(line->value(QStringLiteral("pwd")).toString(), stored);
    EXPECT_EQ(line->value(QStringLiteral("userName")).toString(), user->userName.value_or(QString()));
  }
}

// The user registers an account on the login page: stored with its password, or refused by the service.
void registerAccount(FakeService& fake, bool refused) {
  if (refused) {
    fake.setReply(kRegister, FakeReply::serviceError(300, QStringLiteral("注册失败")));
  } else {
    fake.setData(kRegister, Json{{"token", kRegisteredToken.toStdString()},
                                 {"userInfo", userJson(kRegisteredId, false)}});
  }
  LoginPageVM vm(true);
  bool ended = false;
  vm.registerAccount(
      QStringLiteral("new@example.com"), kRegisteredPassword, QStringLiteral("1234"),
      [&] {
        EXPECT_FALSE(refused);
        ended = true;
      },
      [&](const ApiException& e) {
        EXPECT_TRUE(refused) << e.message.toStdString();
        ended = true;
      });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 20000));
}

// The user resets the password of the account with this e-mail address on the reset page's e-mail tab.
void resetPassword(const QString& email) {
  ResetPasswordPageVM vm;
  vm.setLoginType(1);
  bool ended = false;
  vm.resetPasswd(
      email, kResetPassword, QStringLiteral("1234"), [&] { ended = true; },
      [&](const ApiException& e) {
        ADD_FAILURE() << e.message.toStdString();
        ended = true;
      });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 20000));
}

// A start: the splash, to the main frame or, when the service refuses the stored token (`refreshCode` 5),
// to the login page. A guest signed in is guest n.
void startUp(FakeService& fake, int guest, int refreshCode) {
  fake.setData(kGuest, Json{{"token", QStringLiteral("token-guest-%1").arg(guest).toStdString()},
                            {"userInfo", userJson(9000 + guest, true)}});
  if (refreshCode != 0) {
    fake.setReply(kUserRefresh, FakeReply::serviceError(refreshCode, QStringLiteral("登录已过期")));
  } else if (const auto user = SpUtil::instance().getUserInfo()) {
    fake.setData(kUserRefresh, user->toJson());  // the stored account's own record
  }
  Navigator nav(test_support::splashAndStandIns, &test_support::hostWindow());
  nav.setTransitionDuration(0);
  nav.pushNamed(Routes::splashPage);
  const QString end = refreshCode == 5 ? Routes::loginPage : Routes::mainPage;
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav.currentRouteName() == end; }, 20000))
      << nav.currentRouteName().toStdString();
}

// The daemon reports that the service forced the account offline (process code 8) while the node lists
// switch the line; the home page signs in a guest, which the service does not answer.
void forcedOffline(FakeService& fake) {
  fake.setReply(kGuest, FakeReply::withStatus(502));
  test_support::FakeDaemon daemon(8);
  HomePage::Options options;
  options.pollIntervalMs = 30;
  HomePage page(std::make_shared<MainPageVM>(), options, &test_support::hostWindow());
  eventBus.emit(Events::switchingProxy);
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.count(QStringLiteral("stop")) > 0; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.requestsTo(kGuest).isEmpty(); }, 20000));
  // The guest login's failure is shown once both addresses refused it.
  ASSERT_TRUE(
      QTest::qWaitFor([] { return LoadingOverlay::currentKind() == LoadingOverlay::Kind::Toast; }, 20000));
  EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "");
}

// What an earlier version of the program (the one that stored the secrets one by one) stored when the
// user signed in there: with a credential store its entries "token" and "StoreKeys.password" and, in the
// preferences, the user and the note that a token is stored; without one, the owner-only file's entries
// under "withoutStore/" and the user under the same prefix in the preferences.
void earlierVersionSignIn(bool withStore) {
  const QString user = QString::fromStdString(userJson(kEarlierId, false).dump());
  const std::pair<QString, QString> secrets[] = {{QStringLiteral("token"), kEarlierToken},
                                                 {QStringLiteral("StoreKeys.password"), kEarlierPassword}};
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("zarvo"),
                     QStringLiteral("zarvo_desktop"));
  if (withStore) {
    for (const auto& [key, value] : secrets) {
      auto* job = new QKeychain::WritePasswordJob(QStringLiteral("zarvo_desktop"));
      job->setInsecureFallback(false);
      job->setKey(key);
      job->setTextData(value);
      bool done = false;
      QObject::connect(job, &QKeychain::Job::finished, [&](QKeychain::Job* j) {
        EXPECT_EQ(j->error(), QKeychain::NoError) << j->errorString().toStdString();
        done = true;
      });
      job->start();
      ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    }
    settings.setValue(QStringLiteral("StoreKeys.userInfo"), user);
    settings.setValue(QStringLiteral("tokenStored"), 1);
  } else {
    FileSecretStore file(AppPaths::appDataDir() + QStringLiteral("/credentials.json"));
    for (const auto& [key, value] : secrets) {
      std::optional<bool> written;
      file.write(QStringLiteral("withoutStore/") + key, value, [&](bool ok) { written = ok; });
      ASSERT_TRUE(QTest::qWaitFor([&] { return written.has_value(); }, 20000));
      ASSERT_TRUE(*written);
    }
    settings.setValue(QStringLiteral("withoutStore/StoreKeys.userInfo"), user);
  }
  settings.sync();
  ASSERT_EQ(settings.status(), QSettings::NoError);
}

// What is left of the earlier version's entries, read as that version would read them (nothing of this
// version is opened).
QStringList earlierEntriesLeft(bool withStore) {
  QStringList left;
  const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("zarvo"),
                           QStringLiteral("zarvo_desktop"));
  for (const char* key : {"StoreKeys.userInfo", "withoutStore/StoreKeys.userInfo"})
    if (settings.contains(QString::fromLatin1(key))) left.append(QString::fromLatin1(key));
  QFile file(AppPaths::appDataDir() + QStringLiteral("/credentials.json"));
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray text = file.readAll();
    const Json json = parseJsonText(std::string_view(text.constData(), size_t(text.size())));
    for (const char* key :
         {"token", "StoreKeys.password", "withoutStore/token", "withoutStore/StoreKeys.password"})
      if (json.contains(key)) left.append(QStringLiteral("file:") + QString::fromLatin1(key));
  }
  if (withStore) {
    for (const char* key : {"token", "StoreKeys.password"}) {
      auto* job = new QKeychain::ReadPasswordJob(QStringLiteral("zarvo_desktop"));
      job->setInsecureFallback(false);
      job->setKey(QString::fromLatin1(key));
      bool done = false;
      QKeychain::Error error = QKeychain::NoError;
      QObject::connect(job, &QKeychain::Job::finished, [&](QKeychain::Job* j) {
        error = j->error();
        done = true;
      });
      job->start();
      EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
      if (error == QKeychain::NoError) left.append(QStringLiteral("keyring:") + QString::fromLatin1(key));
    }
  }
  return left;
}

TEST(AccountPhase, Run) {
  const QString phase = env(kPhase);
  if (phase.isEmpty()) GTEST_SKIP() << "run by the tests below";
  test_support::hostWindow();
  if (phase == QLatin1String("earlier-version")) {
    // Runs instead of this version: nothing of it is opened.
    earlierVersionSignIn(env("ZARVO_BUS") != QLatin1String("none"));
    return;
  }
  if (phase == QLatin1String("earlier-left")) {
    const QStringList left = earlierEntriesLeft(env("ZARVO_BUS") != QLatin1String("none"));
    std::printf("EARLIER LEFT [%s]\n", left.join(QLatin1Char(',')).toUtf8().constData());
    std::fflush(stdout);
    return;
  }
  if (phase == QLatin1String("convert")) {
    // This version's first start after the earlier one, killed `ZARVO_KILL_AFTER_MS` after its settings
    // opened: the conversion's unit is on its way then, or stored, or its earlier entries going.
    const int ms = env("ZARVO_KILL_AFTER_MS").toInt();
    SpUtil::instance().init([ms] {
      std::thread([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::kill(::getpid(), SIGKILL);
      }).detach();
    });
    QTest::qWait(20000);  // the kill comes first
    return;
  }
  if (phase == QLatin1String("late-open")) {
    // The keyring's daemon is stopped: the start goes on without the store's answer, which comes once
    // the daemon goes on.
    SpUtil::instance().init();
    ASSERT_TRUE(QTest::qWaitFor([] { return SpUtil::instance().isOpen(); }, 20000));
    ASSERT_TRUE(SpUtil::instance().accountInMemoryOnly());
    storeGuestByHand(77);  // the automatic sign-in of such a start, never stored over the keyring's
    ASSERT_NO_FATAL_FAILURE(signalKeyring(env("ZARVO_KEYRING_PID").toInt(), SIGCONT));
    QTest::qWait(1000);
  } else {
    test_support::openSettings();
  }
  if (phase == QLatin1String("stop-keyring")) {
    ASSERT_NO_FATAL_FAILURE(signalKeyring(env("ZARVO_KEYRING_PID").toInt(), SIGSTOP));
  }
  if (phase == QLatin1String("lock-keyring")) {
    ASSERT_NO_FATAL_FAILURE(lockLoginKeyring());
  }

  FakeService fake;
  ASSERT_TRUE(fake.start());
  // The addresses a start stored are an earlier fake's: this one's instead.
  SpUtil::instance().setBaseInfo(BaseInfoEntity::fromJson(fake.fixtureData("/api/app/base/base_info")));
  test_support::useFakeService(fake);
  ApiService::setDeviceInfoProvider(std::make_shared<FixedDevice>());
  const int killAfterMs = env("ZARVO_KILL_AFTER_MS").isEmpty() ? -1 : env("ZARVO_KILL_AFTER_MS").toInt();

  if (phase == QLatin1String("guest")) {
    storeGuestByHand(env("ZARVO_GUEST").toInt());
  } else if (phase == QLatin1String("sign-in")) {
    ASSERT_NO_FATAL_FAILURE(signInAsMember(fake, killAfterMs));
  } else if (phase == QLatin1String("sign-out")) {
    signOutToGuest(fake, env("ZARVO_GUEST").toInt(), killAfterMs);
  } else if (phase == QLatin1String("start")) {
    ASSERT_NO_FATAL_FAILURE(startUp(fake, env("ZARVO_GUEST").toInt(), env("ZARVO_REFRESH_CODE").toInt()));
  } else if (phase == QLatin1String("register")) {
    ASSERT_NO_FATAL_FAILURE(registerAccount(fake, !env("ZARVO_REFUSED").isEmpty()));
  } else if (phase == QLatin1String("reset")) {
    ASSERT_NO_FATAL_FAILURE(resetPassword(env("ZARVO_RESET_EMAIL")));
  } else if (phase == QLatin1String("forced-offline")) {
    ASSERT_NO_FATAL_FAILURE(forcedOffline(fake));
  } else if (phase == QLatin1String("check")) {
    checkOneAccount(env("ZARVO_EXPECT"), !env("ZARVO_NOT_MEMBER").isEmpty(),
                    qEnvironmentVariableIsSet("ZARVO_EXPECT_PASSWORD")
                        ? std::optional<QString>(env("ZARVO_EXPECT_PASSWORD"))
                        : std::nullopt);
    // For the next round.
    if (!env("ZARVO_THEN_GUEST").isEmpty()) storeGuestByHand(env("ZARVO_THEN_GUEST").toInt());
  } else if (phase == QLatin1String("stop-keyring") && !env("ZARVO_QUIT_AT_ONCE").isEmpty()) {
    // The member's account stored, and the program ended before the store's bound.
    auto& sp = SpUtil::instance();
    sp.putString(QStringLiteral("token"), kMemberToken);
    sp.setUserInfo(UserInfoEntityFromJson(userJson(kMemberId, false)));
    sp.setPassword(kMemberPassword);
  } else if (phase == QLatin1String("stop-keyring") || phase == QLatin1String("late-open") ||
             phase == QLatin1String("lock-keyring")) {
    ASSERT_NO_FATAL_FAILURE(signInAsMember(fake, -1));
  }
  std::fflush(stdout);
  if (testing::Test::HasFailure()) return;
  // The program's own way out: what is pending is written within the bound.
  AppExit::drainAndExit();
}

// ------------------------------------------------------------------------------------------------------
// The starts (parent side)

enum class Bus { Keyring, None };

struct Start {
  const char* phase;
  Bus bus = Bus::Keyring;
  QList<std::pair<const char*, QString>> vars = {};
  bool killed = false;   // the phase ends by a SIGKILL of its own
  bool display = false;  // the keyring's prompts can show (on the test's display), and nobody answers
};

class AccountKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsSet(kPhase)) GTEST_SKIP() << "a phase run";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "needs the keyring test wrapper";
    ASSERT_NO_FATAL_FAILURE(
        useHome(QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name())));
    const QDBusReply<uint> pid =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
    ASSERT_TRUE(pid.isValid()) << pid.error().message().toStdString();
    _keyringPid = int(pid.value());
    ASSERT_GT(_keyringPid, 1);
  }
  void TearDown() override {
    if (_keyringPid > 1) ::kill(_keyringPid, SIGCONT);
  }

  // A home of its own for the starts from now on; the keyring is the bus's, cleared of the app's entries.
  void useHome(const QString& name) {
    _home = QDir::homePath() + QStringLiteral("/../") + name;
    ASSERT_TRUE(QDir().mkpath(_home + QStringLiteral("/run")));
    for (const char* key : {"account", "token", "StoreKeys.password"}) {
      auto* job = new QKeychain::DeletePasswordJob(QStringLiteral("zarvo_desktop"));
      job->setKey(QString::fromLatin1(key));
      bool done = false;
      QObject::connect(job, &QKeychain::Job::finished, [&] { done = true; });
      job->start();
      ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }
  }

  // Runs one start; its output (the account it found, for a check) is returned.
  QByteArray run(const Start& start) {
    SCOPED_TRACE(start.phase);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    if (!start.display) e.remove(QStringLiteral("DISPLAY"));
    e.remove(QStringLiteral("WAYLAND_DISPLAY"));
    e.insert(QString::fromLatin1(kPhase), QString::fromLatin1(start.phase));
    e.insert(QStringLiteral("HOME"), _home + QStringLiteral("/home"));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), _home + QStringLiteral("/home/.config"));
    e.insert(QStringLiteral("XDG_DATA_HOME"), _home + QStringLiteral("/home/.local/share"));
    e.insert(QStringLiteral("XDG_CACHE_HOME"), _home + QStringLiteral("/home/.cache"));
    e.insert(QStringLiteral("ZARVO_KEYRING_PID"), QString::number(_keyringPid));
    if (start.bus == Bus::None) {
      e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + _home + "/no-bus");
      e.insert(QStringLiteral("ZARVO_BUS"), QStringLiteral("none"));
    }
    for (const auto& [name, value] : start.vars) e.insert(QString::fromLatin1(name), value);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(e);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=AccountPhase.Run")});
    EXPECT_TRUE(process.waitForFinished(90000));
    const QByteArray output = process.readAll();
    if (start.killed) {
      EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << output.toStdString();
    } else {
      EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
      EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
      EXPECT_FALSE(output.contains("Failure")) << output.toStdString();
    }
    return output;
  }

  QString _home;
  int _keyringPid = 0;
};

const int kKillDelaysMs[] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 20, 30, 45, 70};

// A guest signs in as a member; the program is killed at a range of moments after the answer left the
// service. The next start finds the guest or the member, each whole: with the keyring, and without a
// session bus (the owner-only file).
TEST_F(AccountKillTest, SignInKilledAtAnyMomentLeavesOneAccountWhole) {
  for (const Bus bus : {Bus::Keyring, Bus::None}) {
    SCOPED_TRACE(bus == Bus::Keyring ? "keyring" : "no session bus");
    int members = 0;
    run({"guest", bus, {{"ZARVO_GUEST", "0"}}});
    for (const int ms : kKillDelaysMs) {
      SCOPED_TRACE(ms);
      run({"sign-in", bus, {{"ZARVO_KILL_AFTER_MS", QString::number(ms)}}, true});
      if (run({"check", bus, {{"ZARVO_THEN_GUEST", QString::number(ms + 1)}}})
              .contains("ACCOUNT token-member"))
        ++members;
      if (HasFailure()) return;
    }
    std::printf("the member's sign-in was found after %d of %zu kills\n", members, std::size(kKillDelaysMs));
  }
}

// A member signed in at a start with the keyring; later starts without a session bus sign out to a guest
// of their own and are killed at a range of moments after the guest's answer. Those starts never show
// the keyring's member, and the next start with the keyring finds the member whole.
TEST_F(AccountKillTest, StartsWithoutABusNeverShowTheKeyringsAccount) {
  run({"sign-in", Bus::Keyring});
  run({"check", Bus::None, {{"ZARVO_NOT_MEMBER", "1"}}});
  for (const int ms : kKillDelaysMs) {
    SCOPED_TRACE(ms);
    run({"sign-out",
         Bus::None,
         {{"ZARVO_GUEST", QString::number(ms)}, {"ZARVO_KILL_AFTER_MS", QString::number(ms)}},
         true});
    run({"check", Bus::None, {{"ZARVO_NOT_MEMBER", "1"}}});
    if (HasFailure()) return;
  }
  run({"check", Bus::Keyring, {{"ZARVO_EXPECT", kMemberToken}}});
}

// The keyring's daemon stops answering during a run (SIGSTOP): the member's sign-in is kept in the
// owner-only file through the program's ordinary end, also when that end comes before the write's bound;
// it wins at the next start while the daemon is still stopped, and at the start after it, with the daemon
// going again.
TEST_F(AccountKillTest, SignInTheStoppedKeyringDoesNotTakeIsKept) {
  for (const bool quitAtOnce : {false, true}) {
    SCOPED_TRACE(quitAtOnce ? "quit at once" : "quit after the sign-in");
    run({"guest", Bus::Keyring, {{"ZARVO_GUEST", "1"}}});
    run({"stop-keyring", Bus::Keyring, {{"ZARVO_QUIT_AT_ONCE", quitAtOnce ? "1" : ""}}});
    run({"check", Bus::Keyring, {{"ZARVO_EXPECT", kMemberToken}}});
    ASSERT_NO_FATAL_FAILURE(signalKeyring(_keyringPid, SIGCONT));
    run({"check", Bus::Keyring, {{"ZARVO_EXPECT", kMemberToken}}});
  }
}

// The keyring answers only after the start's bound (its daemon stopped at the start, going on a moment
// later, as a keyring unlocked late): the start's automatic guest is not stored over the keyring's
// account, the user's sign-in made afterwards is.
TEST_F(AccountKillTest, SignInAfterTheKeyringOpenedLateIsStored) {
  run({"guest", Bus::Keyring, {{"ZARVO_GUEST", "1"}}});
  ASSERT_NO_FATAL_FAILURE(signalKeyring(_keyringPid, SIGSTOP));
  run({"late-open", Bus::Keyring});
  ASSERT_NO_FATAL_FAILURE(signalKeyring(_keyringPid, SIGCONT));
  run({"check", Bus::Keyring, {{"ZARVO_EXPECT", kMemberToken}}});
}

// The same with the keyring locked during the run while its unlock prompt shows and nobody answers it: the
// member's sign-in is kept in the owner-only file, and wins at the next start, whose read waits behind the
// same prompt. Run with a display (see CMakeLists.txt).
TEST_F(AccountKillTest, SignInTheLockedKeyringDoesNotTakeIsKept) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs a display for the keyring's prompt";
  run({"guest", Bus::Keyring, {{"ZARVO_GUEST", "1"}}});
  Start signIn{"lock-keyring", Bus::Keyring};
  signIn.display = true;
  run(signIn);
  Start check{"check", Bus::Keyring, {{"ZARVO_EXPECT", kMemberToken}}};
  check.display = true;
  run(check);
}

mode_t modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// What a write killed half-way left (a temporary copy of the secrets file) is gone at the next start, and
// the folders of the secrets, the logs and the settings are the owner's alone.
TEST(AccountFilesTest, LeftoversGoAndFoldersAreOwnerOnly) {
  if (qEnvironmentVariableIsSet(kPhase)) GTEST_SKIP() << "a phase run";
  const QString data = AppPaths::appDataDir();
  ASSERT_TRUE(QDir().mkpath(data));
  const QString leftover = data + QStringLiteral("/credentials.json.Ab12Cd");
  {
    QFile file(leftover);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"token":"superseded"})");
  }
  SpUtil util;
  bool ready = false;
  util.init([&] { ready = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 20000));
  util.putString(QStringLiteral("username"), QStringLiteral("someone@example.com"));
  util.setPassword(QStringLiteral("pw"));
  ASSERT_TRUE(util.drain(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
  EXPECT_FALSE(QFile::exists(leftover));
  EXPECT_EQ(modeOf(data), mode_t(0700));
  const QString settings =
      QSettings(QSettings::NativeFormat, QSettings::UserScope, "zarvo", "zarvo_desktop").fileName();
  EXPECT_EQ(modeOf(QFileInfo(settings).absolutePath()), mode_t(0700));
  EXPECT_EQ(modeOf(settings), mode_t(0600));
}

// Sequences of starts and of what the user and the service do, each from a home of its own; after each,
// the next start finds a password only beside its own account, and builds the line with the two. With the
// keyring and without a session bus (the owner-only file).
TEST_F(AccountKillTest, APasswordIsOnlyEverStoredBesideItsOwnAccount) {
  for (const Bus bus : {Bus::Keyring, Bus::None}) {
    const char* busName = bus == Bus::Keyring ? "keyring" : "no-bus";
    SCOPED_TRACE(busName);
    const auto step = [bus](const char* phase, QList<std::pair<const char*, QString>> vars = {}) {
      return Start{phase, bus, std::move(vars)};
    };
    const Start signIn = step("sign-in");
    // A start whose refresh of the stored user the service answers with code 5: the session is over.
    const Start sessionEnded = step("start", {{"ZARVO_REFRESH_CODE", "5"}});
    const auto startAsGuest = [&](int n) { return step("start", {{"ZARVO_GUEST", QString::number(n)}}); };
    const auto reset = [&](const QString& email) { return step("reset", {{"ZARVO_RESET_EMAIL", email}}); };
    struct Sequence {
      const char* name;
      QList<Start> steps;
      QString token;
      QString password;
    };
    const Sequence sequences[] = {
        {"the service ends the member's session, then a start",
         {signIn, sessionEnded, startAsGuest(1)},
         "token-guest-1",
         ""},
        {"the daemon reports the member forced offline, the service does not answer its guest, then a start",
         {signIn, step("forced-offline"), startAsGuest(2)},
         "token-guest-2",
         ""},
        {"a registration whose token the service refuses at the next start",
         {step("register"), sessionEnded, startAsGuest(3)},
         "token-guest-3",
         ""},
        {"a registration the service refuses",
         {signIn, step("register", {{"ZARVO_REFUSED", "1"}})},
         kMemberToken,
         kMemberPassword},
        {"a reset as a guest", {startAsGuest(4), reset(kMemberEmail)}, "token-guest-4", ""},
        {"a reset as the member reset",
         {signIn, reset(kMemberEmail.toUpper())},
         kMemberToken,
         kResetPassword},
        {"a reset of another account as the member",
         {signIn, reset(QStringLiteral("other@example.com"))},
         kMemberToken,
         kMemberPassword},
        {"a reset of the member whose session the service ended, then a start",
         {signIn, sessionEnded, reset(kMemberEmail), startAsGuest(5)},
         "token-guest-5",
         ""},
    };
    int row = 0;
    for (const Sequence& sequence : sequences) {
      SCOPED_TRACE(sequence.name);
      ASSERT_NO_FATAL_FAILURE(
          useHome(QStringLiteral("sequence-%1-%2").arg(QString::fromLatin1(busName)).arg(++row)));
      for (const Start& start : sequence.steps) run(start);
      run(step("check", {{"ZARVO_EXPECT", sequence.token}, {"ZARVO_EXPECT_PASSWORD", sequence.password}}));
      if (HasFailure()) return;
    }
  }
}

// Sets the file's times `age` back.
void ageFile(const QString& path, std::chrono::seconds age) {
  const QDateTime then = QDateTime::currentDateTime().addSecs(-age.count());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(then, QFileDevice::FileModificationTime));
  ASSERT_TRUE(file.setFileTime(then, QFileDevice::FileAccessTime));
}

// The earlier version's entries that a start of this one leaves (none, once it has stored or found a unit).
QString earlierLeft(const QByteArray& output) {
  const qsizetype at = output.indexOf("EARLIER LEFT [");
  if (at < 0) return QStringLiteral("no answer");
  const qsizetype from = at + qsizetype(std::strlen("EARLIER LEFT ["));
  return QString::fromUtf8(output.mid(from, output.indexOf(']', from) - from));
}

// A member signed in with this version; then the earlier version ran, and another account signed in
// there. The next start of this version resumes that account, whole, and removes what the earlier version
// stored; so does the start after it. With the keyring and without a session bus.
TEST_F(AccountKillTest, AnAccountTheEarlierVersionStoredAfterThisOneIsResumed) {
  for (const Bus bus : {Bus::Keyring, Bus::None}) {
    SCOPED_TRACE(bus == Bus::Keyring ? "keyring" : "no session bus");
    ASSERT_NO_FATAL_FAILURE(useHome(bus == Bus::Keyring ? "earlier-keyring" : "earlier-no-bus"));
    run({"sign-in", bus});
    run({"earlier-version", bus});
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      run({"check", bus, {{"ZARVO_EXPECT", kEarlierToken}, {"ZARVO_EXPECT_PASSWORD", kEarlierPassword}}});
      EXPECT_EQ(earlierLeft(run({"earlier-left", bus})), "");
    }
  }
}

// The first start of this version after the earlier one converts its account, and is killed with SIGKILL
// at a range of moments after its settings opened (the unit on its way, stored, the earlier entries going).
// The next start finds the earlier version's account whole, and leaves none of its entries.
TEST_F(AccountKillTest, AConversionKilledAtAnyMomentLeavesTheAccountAndNoEarlierEntries) {
  const int delaysMs[] = {0, 1, 2, 4, 8, 16, 32};
  for (const Bus bus : {Bus::Keyring, Bus::None}) {
    const char* busName = bus == Bus::Keyring ? "keyring" : "no-bus";
    SCOPED_TRACE(busName);
    int userLeft = 0;
    for (const int ms : delaysMs) {
      SCOPED_TRACE(ms);
      ASSERT_NO_FATAL_FAILURE(
          useHome(QStringLiteral("convert-%1-%2").arg(QString::fromLatin1(busName)).arg(ms)));
      run({"earlier-version", bus});
      run({"convert", bus, {{"ZARVO_KILL_AFTER_MS", QString::number(ms)}}, true});
      // The next start comes a minute later: a settings lock file that the kill left half-written is stale
      // by then (such a file holds the settings' writes for half a minute).
      const QString lock = _home + QStringLiteral("/home/.config/zarvo/zarvo_desktop.conf.lock");
      if (QFile::exists(lock)) ageFile(lock, std::chrono::minutes(1));
      if (earlierLeft(run({"earlier-left", bus})).contains("StoreKeys.userInfo")) ++userLeft;
      const QByteArray check =
          run({"check", bus, {{"ZARVO_EXPECT", kEarlierToken}, {"ZARVO_EXPECT_PASSWORD", kEarlierPassword}}});
      EXPECT_EQ(earlierLeft(run({"earlier-left", bus})), "") << check.toStdString();
      if (HasFailure()) return;
    }
    std::printf("%s: the earlier user record was still there after %d of %zu kills\n", busName, userLeft,
                std::size(delaysMs));
  }
}

}  // namespace
