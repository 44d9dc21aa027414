#pragma once
// The launch-time check of the helper daemon: makes sure a daemon of version "1.4" or later (in plain
// text order) is installed, and installs the one built beside this program otherwise. As root the
// installation happens in this process; otherwise the daemon binary installs itself under pkexec (one
// password prompt; arguments as a list, never a shell text), for the user pkexec reports as its caller.
// While a daemon path override is in force (daemon_names.h) the system's pkexec and systemctl are never
// run. Reports go to standard output and the system log only; nothing is shown to the user.

#include <QString>

#include <sys/types.h>
#include <optional>

#include "host/daemon_commands.h"
#include "host/system_log.h"

namespace host {

class HelperInstaller {
 public:
  static constexpr char kRequiredVersion[] = "1.4";
  static constexpr char kDefaultVersion[] = "1.0";

  struct Options {
    // Empty: writeStandardOutput / writeSystemLog.
    LineSink standardOutput;
    LineSink systemLog;
    // The daemon as built. Empty: zarvo_helperd beside this program.
    QString helperBinary;
    // Whether this process may install by itself. Empty: whether it runs as root.
    std::optional<bool> runningAsRoot;
    // As root: the user allowed to talk to the installed daemon. Empty: this process's real user. Under
    // pkexec the daemon takes pkexec's caller instead.
    std::optional<uid_t> allowedUid;
    // Bound of the whole pkexec run, password prompt included.
    int authorizationTimeoutMs = 5 * 60 * 1000;
  };

  HelperInstaller(DaemonCommands& daemon, Options options);

  // The check and, when needed, the installation. Blocks the calling thread (never the GUI thread)
  // for the version query and the installation, each bounded.
  void installHelperDaemon();

  // Installs the daemon under the given service name. True on success; false after writing
  // "[SMJBS]: Helper bless failed with error ..." to the system log; no value when the rights to
  // install were not obtained ("[SMJBS]: Authorization failed with status code ..." logged).
  std::optional<bool> blessHelper(const QString& label);

 private:
  DaemonCommands& _daemon;
  Options _options;
};

// The check with the shared daemon client and the default options.
void installHelperDaemon();

}  // namespace host
