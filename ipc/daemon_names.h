#pragma once
// Every name and path of the helper daemon, in one place: the host's client and installer and the daemon
// itself all read them from here.
//
// The absolute paths live under a root that is "/" on a real system. Tests move everything under a
// temporary folder with the environment variable ZARVO_DAEMON_ROOT or with setRootOverride(); the
// service-manager and privilege-escalation programs can be replaced likewise (ZARVO_SYSTEMCTL,
// ZARVO_PKEXEC, or the setters). Setters win over the environment.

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
// <root>/run/<service>.sock: the daemon listens here.
QString socketPath();
// <root>/usr/local/libexec/<service>: the installed daemon.
QString installedBinaryPath();
// <service>.service
QString unitName();
// <root>/etc/systemd/system/<service>.service
QString unitPath();
// <root>/etc/<service>
QString configDir();
// <root>/etc/<service>/allowed-user: the decimal uid of the user allowed to talk to the daemon.
QString allowedUserPath();
// The systemd control program ("systemctl") and the privilege-escalation program ("pkexec").
QString systemctlProgram();
QString pkexecProgram();

// Test hooks; std::nullopt goes back to the environment or the default.
void setRootOverride(std::optional<QString> root);
void setSystemctlOverride(std::optional<QString> program);
void setPkexecOverride(std::optional<QString> program);

}  // namespace ipc::names
