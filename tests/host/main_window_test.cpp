#include "host/main_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <atomic>
#include <functional>
#include <optional>

#include "engine/binary_messenger.h"
#include "engine/engine_view.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "host/app_delegate.h"
#include "host/desktop_entry.h"
#include "host/host_thread.h"
#include "host/single_instance.h"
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

// The test runs on an offscreen screen of 1280 by 800 whose windows have a frame
// (fixtures/offscreen_screen.json): the whole frame, not only the inside, lies on the screen, centred.
TEST_F(MainWindowTest, FirstPlacementKeepsTheWholeFrameOnTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_GT(area.width(), host::MainWindow::kSize.width() + 40);
  ASSERT_GT(area.height(), host::MainWindow::kSize.height() + 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect frame = window.frameGeometry();
  ASSERT_GT(frame.height(), window.height());  // the platform draws a frame around the window
  EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y();
  EXPECT_LE((frame.center() - area.center()).manhattanLength(), 4) << frame.x() << "," << frame.y();
  EXPECT_EQ(window.size(), host::MainWindow::kSize);
}

namespace {
// The window's content in these tests: notes whether the window already had an icon of its own when
// its first frame was painted.
class FirstFrameProbe : public QWidget {
 public:
  std::optional<bool> iconAtFirstFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!iconAtFirstFrame) iconAtFirstFrame = window()->testAttribute(Qt::WA_SetWindowIcon);
  }
};

bool tookItsIcon(const QWidget& window) {
  return window.testAttribute(Qt::WA_SetWindowIcon);
}
}  // namespace

// The icon is looked up once the first frame is on the screen, not before it (the lookup reads the icon
// theme, and the window system is handed the image at several sizes); from then on the window, its
// native window and the application carry it.
TEST_F(MainWindowTest, CarriesTheProgramsIconFromRightAfterItsFirstFrame) {
  auto* probe = new FirstFrameProbe;
  window.engineView()->setRootWidget(probe);
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe->iconAtFirstFrame.has_value(); }, 5000));
  EXPECT_FALSE(*probe->iconAtFirstFrame);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tookItsIcon(window); }, 5000));
  for (const QIcon& icon :
       {window.windowIcon(), window.windowHandle() ? window.windowHandle()->icon() : QIcon(),
        QGuiApplication::windowIcon()}) {
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(48, 48).toImage();
    ASSERT_FALSE(image.isNull());
    // The image is drawn, not an empty square: its middle is opaque.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).alpha(), 255);
  }
}

// A second start of the program (through the single-instance socket, as main() wires it) brings the
// window back whatever became of it, and gives it the focus.
TEST_F(MainWindowTest, ASecondStartBringsTheWindowBackWithTheFocus) {
  QTemporaryDir dir;
  const QString socket = dir.filePath(QStringLiteral("instance.sock"));
  host::SingleInstance running(socket);
  ASSERT_TRUE(running.listen());
  host::AppDelegate delegate(&hostThread, {});
  delegate.setMainWindow(&window);
  delegate.watchLaterStarts(&running);

  QWidget other;
  other.resize(300, 200);
  // Active: the window system's focus is in the window.
  auto upFront = [&] {
    return window.isVisible() && !window.isMinimized() && QGuiApplication::focusWindow() &&
           QGuiApplication::focusWindow() == window.windowHandle();
  };
  struct Case {
    const char* state;
    std::function<void()> put;
  };
  const Case cases[] = {
      {"hidden", [&] { window.hide(); }},
      {"minimised", [&] { window.showMinimized(); }},
      {"behind another window",
       [&] {
         other.show();
         other.raise();
         other.activateWindow();
         (void)QTest::qWaitForWindowActive(&other);
       }},
      {"minimised behind another window",
       [&] {
         window.showMinimized();
         other.show();
         other.activateWindow();
         (void)QTest::qWaitForWindowActive(&other);
       }},
  };
  for (const Case& c : cases) {
    window.showNormal();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor(upFront, 5000)) << c.state;
    c.put();
    QCoreApplication::processEvents();
    ASSERT_FALSE(upFront()) << c.state;
    EXPECT_TRUE(host::SingleInstance(socket).notifyRunningInstance(1000)) << c.state;
    EXPECT_TRUE(QTest::qWaitFor(upFront, 5000)) << c.state;
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized) << c.state;
    EXPECT_EQ(QGuiApplication::focusWindow(), window.windowHandle()) << c.state;
    other.hide();
  }
}

// Installed, the icon is the one of the hicolor theme that the desktop entry names, so the taskbar shows
// what the menu shows (here a red stand-in in the private home's data folder).
TEST(DesktopEntry, TheInstalledIconWins) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/icons/hicolor/scalable/apps");
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile svg(folder + QStringLiteral("/zarvo_desktop.svg"));
  ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
  svg.write(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"><rect width="32" height="32" fill="#ff0000"/></svg>)");
  svg.close();
  const QImage image = host::desktopEntryIcon().pixmap(32, 32).toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixelColor(16, 16), QColor(Qt::red));

  // The main window, which looks its icon up after its first frame, takes that one too.
  host::MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tookItsIcon(window); }, 5000));
  EXPECT_EQ(window.windowIcon().pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::red));
}
