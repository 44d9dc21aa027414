// The program's ways out that are not the main frame's (signals, the end of the event loop): each drains
// what was just stored into the credential store and the settings, and the log, before the program ends.
// Runs under a private keyring, whose writes finish only through the event loop.
#include "core/utils/app_exit.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstring>

#include "core/utils/logger_util.h"
#include "core/utils/sp_util.h"
#include "support/stored_state.h"

namespace {

class AppExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "needs the keyring test wrapper";
    if (!SpUtil::instance().isOpen()) {
      SpUtil::instance().init();
      ASSERT_TRUE(QTest::qWaitFor([] { return SpUtil::instance().isOpen(); }, 10000));
    }
  }
};

TEST_F(AppExitTest, SignalsDrainWhatWasStoredThenEndWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const QString token = QStringLiteral("token-at-signal-%1").arg(signal);
    const QString line = QStringLiteral("logged just before signal %1").arg(signal);
    EXPECT_EXIT(
        {
          AppExit::install();
          SpUtil::instance().setProxyMode(signal);
          SpUtil::instance().putString(QStringLiteral("token"), token);
          LoggerUtil::instance().e(line);
          ::raise(signal);
          QTest::qWait(5000);
          std::fprintf(stderr, "still running\n");
          std::abort();
        },
        ::testing::ExitedWithCode(0), "");
    const auto [storedToken, storedMode] = test_support::storedAfresh();
    EXPECT_EQ(storedToken, token);
    EXPECT_EQ(storedMode, signal);
    EXPECT_TRUE(test_support::todaysLog().contains(line.toUtf8()));
  }
}

// The event loop's end (a quit, as at the desktop session's end) drains before the program goes on to
// its end: nothing is left pending when the loop has returned.
TEST_F(AppExitTest, EndOfTheEventLoopDrainsPendingWrites) {
  AppExit::install();
  QTimer::singleShot(0, [] {
    SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("token-at-quit"));
    QCoreApplication::quit();
  });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  // A drain that may not wait at all finds nothing pending.
  EXPECT_TRUE(SpUtil::instance().drain(std::chrono::steady_clock::now()));
  EXPECT_EQ(test_support::storedAfresh().token, "token-at-quit");
}

}  // namespace
