#pragma once
// The application's life cycle: the daemon check after launching, staying alive without a window, and
// bringing the window back when the program is started again.

#include <QObject>
#include <QPointer>
#include <functional>

namespace host {

class HostThread;
class MainWindow;
class SingleInstance;

class AppDelegate : public QObject {
 public:
  // `installHelperDaemon` is the launch-time daemon check; it runs on `hostThread`.
  AppDelegate(HostThread* hostThread, std::function<void()> installHelperDaemon);

  // The main-window outlet.
  void setMainWindow(MainWindow* window) { _mainWindow = window; }
  MainWindow* mainWindow() const { return _mainWindow; }

  // Enqueues the daemon check on the host thread, then finishes launching (the window becomes ready to
  // show). Call once the event loop runs.
  void applicationDidFinishLaunching();
  // Closing the last window never ends the program.
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  // With no visible window, brings the main window back as the key window. Always true.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  // The program was started again: as a desktop activates a running program, the main window comes back
  // whether hidden, minimised or behind other windows, on top and with the focus.
  void applicationStartedAgain();
  // Calls applicationStartedAgain for each later start that `instance` hears of.
  void watchLaterStarts(SingleInstance* instance);

 private:
  HostThread* _hostThread;
  std::function<void()> _installHelperDaemon;
  QPointer<MainWindow> _mainWindow;
};

}  // namespace host
