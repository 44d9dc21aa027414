#pragma once
// Installing the helper daemon as a system service. Shared by the host (when it runs as root) and the
// daemon's own "--install" mode (which the host runs through pkexec otherwise). Needs root on a real
// system; every path comes from daemon_names.h.

#include <QString>

#include <sys/types.h>
#include <optional>
#include <set>

namespace ipc {

struct HelperInstallResult {
  bool ok = false;
  // What went wrong, for the log; empty on success.
  QString error;
};

// A decimal uid (surrounding blanks allowed); no value for anything else, the invalid uid -1 included.
std::optional<uid_t> parseUid(const QByteArray& text);

// The users recorded in the allowed-user file `path` (decimal uids, one a line); lines that are not a uid
// are skipped. Empty when the file is missing.
std::set<uid_t> readAllowedUsers(const QString& path);

// The systemd unit that runs the installed daemon, sandboxed: the daemon needs no privilege for what it does.
QString helperUnitText(const QString& executablePath);

// Copies the executable at `sourceBinary` (opened first, and read through that one open file: given
// /proc/self/exe, the copy is the running executable whatever now lies at its path) to the installed path,
// replacing an older daemon in one step even while it runs; adds `allowedUid` to the users allowed to talk to
// the daemon (the others stay); writes the unit; then has systemd reload, enable and (re)start it. Each
// service-manager command is bounded by `commandTimeoutMs`. Refuses, before writing anything, to run the
// system's systemctl while a path override is in force, and (running as root) to use overrides that others
// could change.
HelperInstallResult installHelper(const QString& sourceBinary, uid_t allowedUid,
                                  int commandTimeoutMs = 60000);

}  // namespace ipc
