#pragma once
// Every name and path of the helper daemon, in one place: the host's client and installer and the daemon
// itself all read them from here.
//
// The absolute paths live under a root that is "/" on a real system. Tests move everything under a
// temporary folder with the environment variable ZARVO_DAEMON_ROOT or with setRootOverride(); the
// service-manager and privilege-escalation programs can be replaced likewise (ZARVO_SYSTEMCTL,
// ZARVO_PKEXEC, or the setters). Setters win over the environment. While any override is in force the
// system's own systemctl and pkexec are never named (see systemctlProgram()).

#include <QString>

#include <optional>

namespace ipc::names {

// Reverse-DNS identifier of the daemon: its socket's name, its systemd unit's name and its file name.
inline constexpr char kServiceName[] = "net.zarvo.desktop.helper";
// The daemon's executable as built, beside the host program.
inline constexpr char kHelperBinaryName[] = "zarvo_helperd";

QString serviceName();
QString helperBinaryName();

// "" for the real root, else the override (without a trailing slash).
QString root();
// <root>/run/<service>: the daemon's own folder for its socket (systemd's RuntimeDirectory).
QString runtimeDir();
// <runtime dir>/<service>.sock: the daemon listens here.
QString socketPath();
// <root>/usr/local/libexec/<service>: the installed daemon.
QString installedBinaryPath();
// <service>.service
QString unitName();
// <root>/etc/systemd/system/<service>.service
QString unitPath();
// <root>/etc/<service>
QString configDir();
// <root>/etc/<service>/allowed-user: the decimal uids of the users allowed to talk to the daemon, one a line.
QString allowedUserPath();

// True while the root, the service-manager program or the privilege-escalation program is overridden.
bool overridesInForce();
// The systemd control program and the privilege-escalation program: the override, or the system's own
// ("systemctl", "pkexec") when no override at all is in force. No value while another path is
// overridden and this one is not: the system's programs never run against a private root.
std::optional<QString> systemctlProgram();
std::optional<QString> pkexecProgram();
// The overridden root as a process running as root uses it: checked as the system resolves it, then held
// open, so that a link changed after the check cannot lead root's reads and writes elsewhere.
class HeldRoot {
 public:
  HeldRoot() = default;
  ~HeldRoot();
  HeldRoot(const HeldRoot&) = delete;
  HeldRoot& operator=(const HeldRoot&) = delete;

  // One of the paths above as this process opens it: while a root is held, through the held descriptor
  // (/proc/self/fd/N/...); else unchanged. Keep the path itself for messages.
  QString local(const QString& path) const;

 private:
  friend QString holdOverridesForThisProcess(HeldRoot* held);
  int _fd = -1;
  QString _root;
};

// For this process: "" when the overrides in force may be used, else why not. Only a process running as
// root checks them: an overridden root must be a folder owned by root and not writable by group or others,
// reached (links and ".." resolved as the system does) only through folders that only root can change and
// links that root owns; an overridden systemctl must be such a file in such a folder. Others could
// otherwise swap what root reads, writes and runs. The missing folders of a private root are made by root,
// once everything above them passed, so only root can have made them; a refused root gets nothing made.
// The checked root stays open in `held` for the paths under it.
QString holdOverridesForThisProcess(HeldRoot* held);

// Test hooks; std::nullopt goes back to the environment or the default.
void setRootOverride(std::optional<QString> root);
void setSystemctlOverride(std::optional<QString> program);
void setPkexecOverride(std::optional<QString> program);

}  // namespace ipc::names
