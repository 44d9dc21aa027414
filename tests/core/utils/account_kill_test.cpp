// The signed-in account across real starts of the program (runs of this binary, "phases") against the real
// keyring (gnome-keyring in the private session bus of the test) or with no session bus at all, the sign-in
// answered by the fake service: a phase killed with SIGKILL a few milliseconds after the answer left the
// service, the keyring's daemon stopped with SIGSTOP during a run or at its start. The next start must find
// one account whole, its token beside its own user and password.
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <thread>

#include "core/api/api_service.h"
#include "core/api/device_info_provider.h"
#include "core/utils/app_exit.h"
#include "core/utils/app_paths.h"
#include "core/utils/sp_util.h"
#include "core/viewmodel/login_page_vm.h"
#include "core/viewmodel/mine_page_vm.h"
#include "support/fake_service_test.h"

namespace {

const char* const kPhase = "ZARVO_ACCOUNT_PHASE";
const QString kLogin = QStringLiteral("/api/app/auth/login_account");
const QString kGuest = QStringLiteral("/api/app/auth/login_guest");
const QString kMemberToken = QStringLiteral("token-member");
const qint64 kMemberId = 1001;
const QString kMemberPassword = QStringLiteral("pw-member");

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
              {"vipLevel", guest ? 0 : 1}};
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

// What this start shows: one account whole, or none. `expected`: the token it must be.
void checkOneAccount(const QString& expected, bool notTheMember) {
  auto& sp = SpUtil::instance();
  const QString token = sp.getString(QStringLiteral("token"));
  const std::optional<UserInfoEntity> user = sp.getUserInfo();
  const QString password = sp.getPassword();
  const qint64 userId = user && user->userId ? *user->userId : 0;
  SCOPED_TRACE(
      QStringLiteral("token %1, user %2, password %3").arg(token).arg(userId).arg(password).toStdString());
  std::printf("ACCOUNT %s\n", token.toUtf8().constData());
  if (!expected.isEmpty()) {
    EXPECT_EQ(token, expected);
  }
  if (notTheMember) {
    EXPECT_NE(userId, kMemberId);
  }
  if (token == kMemberToken) {
    EXPECT_EQ(userId, kMemberId);
    EXPECT_EQ(password, kMemberPassword);
  } else if (token.startsWith(QLatin1String("token-guest-"))) {
    EXPECT_EQ(userId, 9000 + token.mid(12).toLongLong());
    EXPECT_EQ(password, "");
  } else {
    EXPECT_EQ(token, "");
    EXPECT_EQ(userId, 0);
    EXPECT_EQ(password, "");
  }
}

TEST(AccountPhase, Run) {
  const QString phase = env(kPhase);
  if (phase.isEmpty()) GTEST_SKIP() << "run by the tests below";
  test_support::hostWindow();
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
  test_support::useFakeService(fake);
  ApiService::setDeviceInfoProvider(std::make_shared<FixedDevice>());
  const int killAfterMs = env("ZARVO_KILL_AFTER_MS").isEmpty() ? -1 : env("ZARVO_KILL_AFTER_MS").toInt();

  if (phase == QLatin1String("guest")) {
    storeGuestByHand(env("ZARVO_GUEST").toInt());
  } else if (phase == QLatin1String("sign-in")) {
    ASSERT_NO_FATAL_FAILURE(signInAsMember(fake, killAfterMs));
  } else if (phase == QLatin1String("sign-out")) {
    signOutToGuest(fake, env("ZARVO_GUEST").toInt(), killAfterMs);
  } else if (phase == QLatin1String("check")) {
    checkOneAccount(env("ZARVO_EXPECT"), !env("ZARVO_NOT_MEMBER").isEmpty());
    if (env("ZARVO_THEN_GUEST").isEmpty()) return;
    storeGuestByHand(env("ZARVO_THEN_GUEST").toInt());  // for the next round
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
    // A home of its own for each test; the keyring is the bus's, cleared of the app's entries.
    _home = QDir::homePath() + QStringLiteral("/../") +
            QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(QDir().mkpath(_home + QStringLiteral("/run")));
    for (const char* key : {"account", "token", "StoreKeys.password"}) {
      auto* job = new QKeychain::DeletePasswordJob(QStringLiteral("zarvo_desktop"));
      job->setKey(QString::fromLatin1(key));
      bool done = false;
      QObject::connect(job, &QKeychain::Job::finished, [&] { done = true; });
      job->start();
      ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }
    const QDBusReply<uint> pid =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
    ASSERT_TRUE(pid.isValid()) << pid.error().message().toStdString();
    _keyringPid = int(pid.value());
    ASSERT_GT(_keyringPid, 1);
  }
  void TearDown() override {
    if (_keyringPid > 1) ::kill(_keyringPid, SIGCONT);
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
    if (start.bus == Bus::None)
      e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + _home + "/no-bus");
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

}  // namespace
