#include "core/utils/app_exit.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QSessionManager>
#include <cstdio>

#include "core/utils/logger_util.h"
#include "core/utils/platform.h"
#include "core/utils/sp_util.h"
#include "ipc/termination_signals.h"

namespace {

bool ending = false;

}  // namespace

void AppExit::install() {
  static bool installed = false;
  if (installed || !qApp) return;
  installed = true;
  // SIGTERM (a session's or service manager's end) and SIGINT (Ctrl-C) take the same way out as Exit.
  ipc::routeTerminationSignals(qApp, &AppExit::drainAndExit, "zarvo_desktop");
  const auto drainNow = [] { drain(std::chrono::steady_clock::now() + drainTime); };
  // The session manager asks for the data before the session ends; the end itself then comes as a quit of
  // the event loop (status 0) or as SIGTERM.
  if (qGuiApp) QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, qGuiApp, drainNow);
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, drainNow);
}

void AppExit::drainAndExit() {
  if (ending) return;
  ending = true;
  // The window goes at once; the drain may take a moment.
  if (auto* wm = Platform::windowManager()) wm->hide();
  drain(std::chrono::steady_clock::now() + drainTime);
  ::_exit(0);
}

bool AppExit::drain(std::chrono::steady_clock::time_point deadline) {
  bool written = true;
  if (SpUtil::instance().isOpen()) written = SpUtil::instance().drain(deadline);
  // Entries logged while the settings drained are in the file too.
  written = LoggerUtil::instance().flush(deadline) && written;
  std::fflush(nullptr);
  return written;
}
