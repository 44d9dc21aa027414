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
// For a process running as root: why the overrides in force must not be used, or "" when they may. An
// overridden root must be a folder owned by root and not writable by group or others, in folders that only
// root can change; an overridden systemctl must be such a file in such a folder. Others could otherwise
// swap what root reads, writes and runs.
QString untrustedOverride();
// For this process: "" unless it runs as root and untrustedOverride() refuses the overrides in force. A
// missing private root is made first, by root: then only root can have made it.
QString untrustedOverrideForThisProcess();

// Test hooks; std::nullopt goes back to the environment or the default.
void setRootOverride(std::optional<QString> root);
void setSystemctlOverride(std::optional<QString> program);
void setPkexecOverride(std::optional<QString> program);

}  // namespace ipc::names
