#include "host/app_delegate.h"

#include "host/host_thread.h"
#include "host/main_window.h"
#include "host/single_instance.h"

namespace host {

AppDelegate::AppDelegate(HostThread* hostThread, std::function<void()> installHelperDaemon)
    : _hostThread(hostThread), _installHelperDaemon(std::move(installHelperDaemon)) {}

void AppDelegate::applicationDidFinishLaunching() {
  // Queued, so the check starts only after launching has finished; channel calls that reach the host
  // thread meanwhile are served after it.
  if (_installHelperDaemon) _hostThread->post(_installHelperDaemon);
  if (_mainWindow && _mainWindow->plugins().windowManager)
    _mainWindow->plugins().windowManager->markReadyToShow();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (!hasVisibleWindows && _mainWindow) _mainWindow->makeKeyAndOrderFront();
  return true;
}

void AppDelegate::applicationStartedAgain() {
  if (_mainWindow) _mainWindow->makeKeyAndOrderFront();
}

void AppDelegate::watchLaterStarts(SingleInstance* instance) {
  connect(instance, &SingleInstance::reopenRequested, this, &AppDelegate::applicationStartedAgain);
}

}  // namespace host
