#pragma once
// Installing the helper daemon as a system service. Shared by the host (when it runs as root) and the
// daemon's own "--install" mode (which the host runs through pkexec otherwise). Needs root on a real
// system; every path comes from daemon_names.h.

#include <QString>

#include <sys/types.h>

namespace ipc {

struct HelperInstallResult {
  bool ok = false;
  // What went wrong, for the log; empty on success.
  QString error;
};

// The systemd unit that runs the installed daemon.
QString helperUnitText(const QString& executablePath);

// Copies `sourceBinary` to the installed path (replacing an older daemon in one step, even while it
// runs), records `allowedUid` as the user allowed to talk to the daemon, writes the unit, then has
// systemd reload, enable and (re)start it. Each service-manager command is bounded by `commandTimeoutMs`.
HelperInstallResult installHelper(const QString& sourceBinary, uid_t allowedUid,
                                  int commandTimeoutMs = 60000);

}  // namespace ipc
