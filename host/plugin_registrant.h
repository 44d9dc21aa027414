#pragma once
// Registers the host's fifteen plug-ins, in their fixed order, and publishes the platform services that
// the App uses. Roles the App does not use get a registrar and publish nothing.

#include <QStringList>
#include <QWidget>

#include "engine/plugin_registry.h"
#include "host/connectivity_plugin.h"
#include "host/system_info_plugins.h"
#include "host/tray_plugin.h"
#include "host/url_launcher_plugin.h"
#include "host/window_manager_plugin.h"

namespace host {

// The services created by registerHostPlugins (owned by the `owner` given to it).
struct HostPlugins {
  ConnectivityPlugin* connectivity = nullptr;
  DeviceInfoPlugin* deviceInfo = nullptr;
  PackageInfoPlugin* packageInfo = nullptr;
  PathProviderPlugin* pathProvider = nullptr;
  TrayPlugin* tray = nullptr;
  UrlLauncherPlugin* urlLauncher = nullptr;
  WindowManagerPlugin* windowManager = nullptr;
  ClipboardService* clipboard = nullptr;
};

// The registrar keys in registration order.
const QStringList& hostPluginKeys();

// Must run on the GUI thread. `window` is the main window that the window manager drives.
HostPlugins registerHostPlugins(engine::PluginRegistry* registry, QWidget* window, QObject* owner);

}  // namespace host
