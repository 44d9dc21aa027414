#pragma once
#include <chrono>

// Every way out of the program ends here: the tray's "Exit", SIGTERM and SIGINT (a service manager, the
// desktop session, Ctrl-C), closing the window where the desktop has no tray, and the desktop session's
// end. What the user just stored must not be lost, so each way out first drains the pending preference
// and secret writes and the log, within a bound (a credential store that hangs must not keep the process
// alive), then the process ends with status 0. Nothing here touches the connection: a running one stays
// up.
class AppExit {
 public:
  // The bound of the drain.
  static constexpr std::chrono::milliseconds drainTime{3000};

  // Routes SIGTERM and SIGINT to drainAndExit, and drains when the desktop session asks the program to
  // commit its data or the application's event loop is about to end. Once, on the UI thread.
  static void install();

  // Drains, then ends the process with status 0. A call made while an earlier one drains returns at once.
  // UI thread only.
  static void drainAndExit();

  // Pending preference and secret writes and the log, written by `deadline` at the latest (the event loop
  // runs meanwhile); true when everything was written.
  static bool drain(std::chrono::steady_clock::time_point deadline);
};
