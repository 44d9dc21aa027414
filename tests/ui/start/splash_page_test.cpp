// The splash screen on its own in a navigator, against the fake service, with connectivity reported by
// hand. The navigator's slide is long, so the splash stays alive after it handed over, as it does in the
// window while the next page slides in.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstring>

#include "core/common/event_bus.h"
#include "core/common/routes.h"
#include "core/model/service_entities.h"
#include "core/utils/app_exit.h"
#include "core/utils/sp_util.h"
#include "engine/platform_services.h"
#include "support/fake_service_test.h"
#include "support/published.h"
#include "support/splash_routes.h"
#include "ui/pages/splash_page.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/navigator.h"

namespace {

const QString kGuestLogin = QStringLiteral("/api/app/auth/login_guest");
const QString kBaseInfo = QStringLiteral("/api/app/base/base_info");
const QString kUserRefresh = QStringLiteral("/api/app/client/sync_userinfo");
// Set in a start of the program run by a test of several starts (see below).
const char* const kStartPhase = "ZARVO_START_PHASE";

// Runs this test program for the one test `test` of SplashPageTest in `env`; its output once it ended with
// status 0 (a failure is reported otherwise).
QByteArray runAlone(const QProcessEnvironment& env, const char* test, int timeoutMs) {
  QProcess program;
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SplashPageTest.") + QString::fromLatin1(test)});
  EXPECT_TRUE(program.waitForFinished(timeoutMs)) << test << " did not end";
  const QByteArray output = program.readAll();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
  return output;
}

// Reports what the test says, to every live subscriber.
class ManualConnectivity : public engine::Connectivity {
 public:
  int subscribe(QObject* context, Listener listener) override {
    _subscribers.insert(++_lastId, {QPointer<QObject>(context), std::move(listener)});
    return _lastId;
  }
  void unsubscribe(int id) override { _subscribers.remove(id); }
  int subscriberCount() const { return int(_subscribers.size()); }
  void report(State state) {
    const auto subscribers = _subscribers;
    for (const auto& [context, listener] : subscribers)
      if (context) listener(state);
  }

 private:
  int _lastId = 0;
  QMap<int, std::pair<QPointer<QObject>, Listener>> _subscribers;
};

class SplashPageTest : public test_support::FakeServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeServiceTest::SetUp());
    auto& sp = SpUtil::instance();
    if (!qEnvironmentVariableIsSet(kStartPhase)) {  // a start of several finds what the one before left
      sp.remove(QStringLiteral("token"));
      sp.removeUserInfo();
    }
    // Settings opened again take the stored address list: this test's fake.
    sp.setBaseInfo(BaseInfoEntity::fromJson(fake.fixtureData(kBaseInfo)));
    SplashPage::retryDelayMs = 2000;
    QWidget& window = test_support::hostWindow();
    nav = new Navigator(test_support::splashAndStandIns, &window);
    nav->setTransitionDuration(60000);
    nav->setGeometry(window.rect());
    nav->show();
    nav->lower();
  }
  void TearDown() override {
    test_support::closeAllDialogs();
    delete nav;
    SplashPage::retryDelayMs = 1000;
  }

  // Pushes the splash and waits until it has subscribed to connectivity (settings open, no token).
  void start() {
    nav->pushNamedAndRemoveUntil(Routes::splashPage, [](const QString&) { return false; });
    ASSERT_TRUE(qobject_cast<SplashPage*>(nav->currentPage()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectivity.subscriberCount() == 1; }, 5000));
  }
  bool waitForRequests(const QString& path, int count) {
    return QTest::qWaitFor([&] { return fake.requestsTo(path).size() >= count; }, 5000);
  }

  ManualConnectivity connectivity;
  test_support::Published published{engine::plugin_keys::kConnectivity, &connectivity};
  Navigator* nav = nullptr;
};

// A first attempt fails and its retry is due; meanwhile a second report's attempt opens the main frame.
// The retry then does nothing, whether it would have succeeded (another guest over the stored one) or
// failed (the error dialog, which ends the program, over the main frame).
TEST_F(SplashPageTest, ARetryDueAfterTheMainFrameOpenedDoesNothing) {
  for (const bool retryWouldFail : {false, true}) {
    SCOPED_TRACE(retryWouldFail ? "retry would fail" : "retry would succeed");
    fake.clearRequests();
    SpUtil::instance().remove(QStringLiteral("token"));
    // Both addresses of the first attempt fail; the second attempt succeeds.
    fake.failNext(kGuestLogin, FakeReply::withStatus(502), 2);
    start();
    QElapsedTimer clock;
    clock.start();
    connectivity.report(engine::Connectivity::State::Connected);
    ASSERT_TRUE(waitForRequests(kGuestLogin, 2));
    connectivity.report(engine::Connectivity::State::Connected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->currentRouteName() == Routes::mainPage; }, 5000));
    ASSERT_LT(clock.elapsed(), SplashPage::retryDelayMs) << "too slow to order the attempts";
    const int logins = int(fake.requestsTo(kGuestLogin).size());
    EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "token-guest");
    if (retryWouldFail) fake.setReply(kGuestLogin, FakeReply::withStatus(502));

    // Past the retry's time (and its answer's).
    QTest::qWait(SplashPage::retryDelayMs + 300);
    EXPECT_EQ(fake.requestsTo(kGuestLogin).size(), logins);
    EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
    EXPECT_EQ(nav->routeNames(), QStringList{Routes::mainPage});
    fake.resetReplies();
  }
}

// A guest login still under way when the splash hands over to the login page: its answer stores nothing
// and asks for nothing more.
TEST_F(SplashPageTest, AnAnswerArrivingAfterTheHandOverStoresNothing) {
  fake.setReply(kGuestLogin, FakeReply::stall(std::chrono::milliseconds(500)));
  start();
  connectivity.report(engine::Connectivity::State::Connected);
  ASSERT_TRUE(waitForRequests(kGuestLogin, 1));
  eventBus.emit(Events::goLoginPage);
  ASSERT_EQ(nav->currentRouteName(), Routes::loginPage);

  QTest::qWait(1200);
  EXPECT_EQ(fake.requestsTo(kGuestLogin).size(), 1);
  EXPECT_TRUE(fake.requestsTo(kBaseInfo).isEmpty());
  EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "");
  EXPECT_FALSE(SpUtil::instance().getUserInfo());
  EXPECT_EQ(nav->routeNames(), QStringList{Routes::loginPage});
}

// A guest answer without its user, or without its token (absent or empty), stores nothing (the user and
// password already stored stay beside no foreign token, and no user is stored that the next start would
// sign out again) and counts as a failed attempt: the retry signs in.
TEST_F(SplashPageTest, AGuestAnswerWithoutAUserOrATokenStoresNothingAndIsRetried) {
  auto& sp = SpUtil::instance();
  SplashPage::retryDelayMs = 300;
  for (const auto& [name, answer] : test_support::halfSignInAnswers(fake.fixtureData(kGuestLogin))) {
    SCOPED_TRACE(name);
    sp.remove(QStringLiteral("token"));
    sp.setUserInfo(
        UserInfoEntity::fromJson(fake.fixtureData(QStringLiteral("/api/app/client/sync_userinfo"))));
    sp.setPassword(QStringLiteral("secret"));
    fake.clearRequests();
    fake.failNext(kGuestLogin, FakeReply::envelope(answer));
    start();
    connectivity.report(engine::Connectivity::State::Connected);
    ASSERT_TRUE(waitForRequests(kGuestLogin, 1));
    QTest::qWait(150);
    EXPECT_EQ(sp.getString(QStringLiteral("token")), "");
    ASSERT_TRUE(sp.getUserInfo());
    EXPECT_EQ(sp.getUserInfo()->userName, "user@example.com");
    EXPECT_EQ(sp.getPassword(), "secret");
    EXPECT_TRUE(fake.requestsTo(kBaseInfo).isEmpty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->currentRouteName() == Routes::mainPage; }, 5000));
    EXPECT_EQ(fake.requestsTo(kGuestLogin).size(), 2);
    EXPECT_EQ(sp.getString(QStringLiteral("token")), "token-guest");
    EXPECT_EQ(sp.getUserInfo()->userName, "guest9001");
  }
  sp.removePassword();
}

// Two connectivity reports start two guest logins. The second answer comes while the first account is
// being taken on (its base information still on the way): the first account stays, and the start-up runs
// once.
TEST_F(SplashPageTest, OfTwoGuestLoginsUnderWayTheFirstAnsweredIsKept) {
  auto answers = std::make_shared<std::atomic<int>>(0);
  const Json fixture = fake.fixtureData(kGuestLogin);
  fake.setHandler(kGuestLogin, [answers, fixture](const RecordedRequest&) {
    const int n = (*answers)++;
    Json data = fixture;
    data["token"] = n == 0 ? "token-a" : "token-b";
    data["userInfo"]["userName"] = n == 0 ? "guestA" : "guestB";
    FakeReply reply = FakeReply::envelope(data);
    reply.stallBeforeReply = std::chrono::milliseconds(n == 0 ? 50 : 250);
    return reply;
  });
  fake.setReply(kBaseInfo, FakeReply::stall(std::chrono::milliseconds(500)));
  start();
  connectivity.report(engine::Connectivity::State::Connected);
  connectivity.report(engine::Connectivity::State::Connected);
  ASSERT_TRUE(waitForRequests(kGuestLogin, 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->currentRouteName() == Routes::mainPage; }, 5000));
  QTest::qWait(300);

  EXPECT_EQ(fake.requestsTo(kBaseInfo).size(), 1);
  EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "token-a");
  EXPECT_EQ(SpUtil::instance().getUserInfo()->userName, "guestA");
  EXPECT_EQ(nav->routeNames(), QStringList{Routes::mainPage});
}

// A keyring that does not exist yet: the token's write asks for the new keyring's password, and nobody
// answers. The start goes on after the write's bound with the account in memory, the prompt still open.
TEST_F(SplashPageTest, KeyringPromptOnTheTokenWriteDoesNotHoldTheStart) {
  const QString keyrings = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/keyrings");
  const auto keyringFiles = [&] {
    return QDir(keyrings).entryList({QStringLiteral("*.keyring")}, QDir::Files);
  };
  ASSERT_TRUE(keyringFiles().isEmpty()) << "needs the keyring in its state before the first keyring";
  start();
  connectivity.report(engine::Connectivity::State::Connected);
  ASSERT_TRUE(waitForRequests(kGuestLogin, 1));
  QElapsedTimer clock;
  clock.start();
  // The bound of the write and the base information's answer, with room for a slow build.
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->currentRouteName() == Routes::mainPage; }, 3000 + 12000))
      << "still on the splash";
  std::printf("guest login to the main frame: %lld ms\n", static_cast<long long>(clock.elapsed()));
  EXPECT_EQ(fake.requestsTo(kBaseInfo).size(), 1);
  auto& sp = SpUtil::instance();
  EXPECT_EQ(sp.getString(QStringLiteral("token")), "token-guest");
  ASSERT_TRUE(sp.getUserInfo());
  EXPECT_EQ(sp.getUserInfo()->userName, "guest9001");
  // The prompt is still open: its prompter is on the bus, no keyring was made, the write is unanswered.
  EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
      QStringLiteral("org.gnome.keyring.SystemPrompter")));
  EXPECT_TRUE(keyringFiles().isEmpty()) << keyringFiles().join(',').toStdString();
  EXPECT_FALSE(sp.drain(std::chrono::steady_clock::now()));
}

// Three starts in one home: with the keyring (a guest account signed in, token A); with no session bus at
// all, as when the program is started outside the desktop session (the service hands out token B); with
// the keyring again, which resumes account A without a guest login.
TEST_F(SplashPageTest, AStartWithoutTheKeyringLeavesItsAccountToTheNextStart) {
  if (qEnvironmentVariableIsSet(kStartPhase)) GTEST_SKIP() << "a start of its own";
  ASSERT_TRUE(SpUtil::instance().drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  for (const char* phase : {"with-keyring", "without-bus", "with-keyring-again"}) {
    SCOPED_TRACE(phase);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kStartPhase), QString::fromLatin1(phase));
    if (std::strcmp(phase, "without-bus") == 0)
      env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + QDir::homePath() + QStringLiteral("/no-bus"));
    const QByteArray output = runAlone(env, "StartRun", 60000);
    EXPECT_TRUE(output.contains("[       OK ] SplashPageTest.StartRun")) << output.toStdString();
  }
}

// One start of the test above, up to the main frame.
TEST_F(SplashPageTest, StartRun) {
  const QString phase = qEnvironmentVariable(kStartPhase);
  if (phase.isEmpty()) GTEST_SKIP() << "run by AStartWithoutTheKeyringLeavesItsAccountToTheNextStart";
  auto& sp = SpUtil::instance();
  if (phase == QLatin1String("with-keyring-again")) {
    EXPECT_EQ(sp.getString(QStringLiteral("token")), "token-a");
    ASSERT_TRUE(sp.getUserInfo());
    EXPECT_EQ(sp.getUserInfo()->userName, "guestA");
    nav->pushNamedAndRemoveUntil(Routes::splashPage, [](const QString&) { return false; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->currentRouteName() == Routes::mainPage; }, 10000));
    EXPECT_TRUE(fake.requestsTo(kGuestLogin).isEmpty());
    ASSERT_EQ(fake.requestsTo(kUserRefresh).size(), 1);
    EXPECT_EQ(fake.requestsTo(kUserRefresh).front().header("token"), "token-a");
  } else {
    // The first start of either kind: no account yet, a guest is signed in.
    EXPECT_EQ(sp.getString(QStringLiteral("token")), "");
    const bool withKeyring = phase == QLatin1String("with-keyring");
    Json data = fake.fixtureData(kGuestLogin);
    data["token"] = withKeyring ? "token-a" : "token-b";
    data["userInfo"]["userName"] = withKeyring ? "guestA" : "guestB";
    fake.setData(kGuestLogin, data);
    start();
    connectivity.report(engine::Connectivity::State::Connected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->currentRouteName() == Routes::mainPage; }, 10000));
    EXPECT_EQ(sp.getString(QStringLiteral("token")), withKeyring ? "token-a" : "token-b");
  }
  EXPECT_TRUE(sp.drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
}

// What a later start finds: the token and the user's name, read afresh.
std::pair<QString, QString> storedAccount() {
  SpUtil fresh;
  bool ready = false;
  fresh.init([&] { ready = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ready; }, 10000)) << "settings did not open";
  const auto user = fresh.getUserInfo();
  return {fresh.getString(QStringLiteral("token")), user ? user->userName.value_or(QString()) : QString()};
}

// SIGTERM the moment the guest login's answer is taken (its token in memory, its write under way), in a
// program of its own each time: the way out stores the token and the user that the token's write stores
// after it, or neither.
TEST_F(SplashPageTest, TermAtTheGuestAnswerStoresTokenAndUserOrNeither) {
  if (qEnvironmentVariableIsSet("ZARVO_TERM_AFTER_MS")) GTEST_SKIP() << "a run of its own";
  const int runs = 20;
  int both = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(run);
    {
      SpUtil fresh;
      bool ready = false;
      fresh.init([&] { ready = true; });
      ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 10000));
      fresh.remove(QStringLiteral("token"));
      fresh.removeUserInfo();
      ASSERT_TRUE(fresh.drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZARVO_TERM_AFTER_MS"), QString::number(run % 4));
    const QByteArray output = runAlone(env, "TermRun", 30000);
    ASSERT_FALSE(HasFailure()) << output.toStdString();
    ASSERT_TRUE(output.contains("terminating")) << output.toStdString();
    const auto [token, userName] = storedAccount();
    EXPECT_EQ(token.isEmpty(), userName.isEmpty())
        << "token \"" << token.toStdString() << "\", user \"" << userName.toStdString() << '"';
    if (!token.isEmpty() && !userName.isEmpty()) ++both;
  }
  std::printf("token and user stored in %d of %d runs\n", both, runs);
  EXPECT_GT(both, 0) << "no run was ended with the token's write under way";
}

// One program of the test above: the splash to its guest login, then SIGTERM, after a few milliseconds
// more or fewer, once the answer's token is in memory. The way out ends the program.
TEST_F(SplashPageTest, TermRun) {
  const QByteArray after = qgetenv("ZARVO_TERM_AFTER_MS");
  if (after.isEmpty()) GTEST_SKIP() << "run by TermAtTheGuestAnswerStoresTokenAndUserOrNeither";
  AppExit::install();
  start();
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (SpUtil::instance().getString(QStringLiteral("token")).isEmpty()) return;
    poll.stop();
    QTimer::singleShot(after.toInt(), [] {
      std::printf("terminating\n");
      std::fflush(stdout);
      ::raise(SIGTERM);
    });
  });
  poll.start();
  connectivity.report(engine::Connectivity::State::Connected);
  QTest::qWait(20000);
  FAIL() << "the program did not end";
}

}  // namespace
