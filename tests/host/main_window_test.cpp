#include "host/main_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>

#include "engine/binary_messenger.h"
#include "engine/engine_view.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "host/app_delegate.h"
#include "host/host_thread.h"
#include "support/null_daemon_commands.h"

namespace keys = engine::plugin_keys;

namespace {

using NoDaemon = test_support::NullDaemonCommands;

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() : registry(&messenger) {
    window.awakeFromNib(&registry, &hostThread, [this]() -> host::DaemonCommands& { return daemon; });
  }

  NoDaemon daemon;
  host::HostThread hostThread;
  engine::BinaryMessenger messenger;
  engine::PluginRegistry registry;
  host::MainWindow window;
};

}  // namespace

TEST_F(MainWindowTest, RegistersTheFifteenPluginsInOrder) {
  EXPECT_EQ(registry.registrationOrder(),
            (QStringList{keys::kSystemColors, keys::kConnectivity, keys::kDeviceInfo, keys::kDynamicColor,
                         keys::kNativeControls, keys::kWindowUtils, keys::kPackageInfo, keys::kPathProvider,
                         keys::kScreenInfo, keys::kShare, keys::kPreferences, keys::kSqlite, keys::kTray,
                         keys::kUrlLauncher, keys::kWindowManager}));
  EXPECT_NE(registry.published<engine::Connectivity>(keys::kConnectivity), nullptr);
  EXPECT_NE(registry.published<engine::DeviceInfoProvider>(keys::kDeviceInfo), nullptr);
  EXPECT_NE(registry.published<engine::PackageInfoProvider>(keys::kPackageInfo), nullptr);
  EXPECT_NE(registry.published<engine::PathProvider>(keys::kPathProvider), nullptr);
  EXPECT_NE(registry.published<engine::TrayManager>(keys::kTray), nullptr);
  EXPECT_NE(registry.published<engine::UrlLauncher>(keys::kUrlLauncher), nullptr);
  EXPECT_NE(registry.published<engine::WindowManager>(keys::kWindowManager), nullptr);
  EXPECT_NE(registry.published<engine::Clipboard>(keys::kClipboard), nullptr);
  for (const char* empty :
       {keys::kSystemColors, keys::kDynamicColor, keys::kNativeControls, keys::kWindowUtils,
        keys::kScreenInfo, keys::kShare, keys::kPreferences, keys::kSqlite}) {
    EXPECT_EQ(registry.publishedObject(empty), nullptr) << empty;
  }
}

TEST_F(MainWindowTest, KeepsItsFrameAndCannotBeResized) {
  EXPECT_EQ(window.size(), host::MainWindow::kSize);
  EXPECT_EQ(window.minimumSize(), host::MainWindow::kSize);
  EXPECT_EQ(window.maximumSize(), host::MainWindow::kSize);
  window.resize(1200, 900);
  EXPECT_EQ(window.size(), host::MainWindow::kSize);
  ASSERT_NE(window.engineView(), nullptr);
  EXPECT_EQ(window.engineView()->parentWidget(), &window);
}

TEST_F(MainWindowTest, ChannelIsServedOnTheHostThread) {
  engine::MethodChannel channel(&messenger, host::kNativeChannelName);
  std::optional<engine::MethodResult> result;
  channel.invokeMethod("makeKeyAndOrderFront", {}, [&](const engine::MethodResult& r) { result = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
  EXPECT_EQ(result->value, QVariant(true));
  // The window is ordered front by the GUI thread, after the answer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, 5000));
}

TEST_F(MainWindowTest, MakeKeyAndOrderFrontBringsBackAHiddenOrMinimisedWindow) {
  window.show();
  window.hide();
  window.makeKeyAndOrderFront();
  EXPECT_TRUE(window.isVisible());
  window.showMinimized();
  window.makeKeyAndOrderFront();
  EXPECT_FALSE(window.isMinimized());
}

TEST_F(MainWindowTest, DelegateKeepsTheProgramAliveAndReopensTheWindow) {
  host::AppDelegate delegate(&hostThread, {});
  delegate.setMainWindow(&window);
  EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());

  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
  EXPECT_TRUE(window.isVisible());

  // Reopening while visible changes nothing and still answers true.
  window.move(40, 50);
  const QRect before = window.geometry();
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
  EXPECT_EQ(window.geometry(), before);
  EXPECT_TRUE(window.isVisible());

  // Without a window outlet, reopening is harmless.
  host::AppDelegate bare(&hostThread, {});
  EXPECT_TRUE(bare.applicationShouldHandleReopen(false));
}

TEST_F(MainWindowTest, DaemonCheckIsQueuedOnTheHostThreadAfterLaunching) {
  std::atomic<QThread*> checkRanOn{nullptr};
  std::atomic<int> checks{0};
  host::AppDelegate delegate(&hostThread, [&] {
    checkRanOn = QThread::currentThread();
    ++checks;
  });
  delegate.setMainWindow(&window);
  bool ready = false;
  window.plugins().windowManager->waitUntilReadyToShow([&] { ready = true; });

  // Hold the host thread, so the check can only be queued, not run inside the call.
  QSemaphore hold, holding;
  hostThread.post([&] {
    holding.release();
    hold.acquire();
  });
  holding.acquire();
  delegate.applicationDidFinishLaunching();
  EXPECT_EQ(checks.load(), 0);
  hold.release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return checks.load() == 1; }, 5000));
  EXPECT_EQ(checkRanOn.load(), hostThread.thread());
  EXPECT_TRUE(QTest::qWaitFor([&] { return ready; }, 5000));  // the window became ready to show
}
