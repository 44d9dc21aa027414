#include "host/plugin_registrant.h"

#include "engine/platform_services.h"

namespace host {

namespace keys = engine::plugin_keys;

const QStringList& hostPluginKeys() {
  static const QStringList order{
      keys::kSystemColors,   keys::kConnectivity, keys::kDeviceInfo,    keys::kDynamicColor,
      keys::kNativeControls, keys::kWindowUtils,  keys::kPackageInfo,   keys::kPathProvider,
      keys::kScreenInfo,     keys::kShare,        keys::kPreferences,   keys::kSqlite,
      keys::kTray,           keys::kUrlLauncher,  keys::kWindowManager,
  };
  return order;
}

HostPlugins registerHostPlugins(engine::PluginRegistry* registry, QWidget* window, QObject* owner) {
  HostPlugins plugins;
  for (const QString& key : hostPluginKeys()) {
    engine::PluginRegistrar* registrar = registry->registrarForPlugin(key);
    QObject* published = nullptr;
    if (key == keys::kConnectivity) {
      published = plugins.connectivity = new ConnectivityPlugin;
    } else if (key == keys::kDeviceInfo) {
      published = plugins.deviceInfo = new DeviceInfoPlugin;
    } else if (key == keys::kPackageInfo) {
      published = plugins.packageInfo = new PackageInfoPlugin;
    } else if (key == keys::kPathProvider) {
      published = plugins.pathProvider = new PathProviderPlugin;
    } else if (key == keys::kTray) {
      published = plugins.tray = new TrayPlugin;
    } else if (key == keys::kUrlLauncher) {
      published = plugins.urlLauncher = new UrlLauncherPlugin;
    } else if (key == keys::kWindowManager) {
      published = plugins.windowManager = new WindowManagerPlugin(window);
    }
    if (published) {
      published->setParent(owner);
      registrar->publish(published);
    }
  }
  // The clipboard belongs to the engine, not to a plug-in.
  plugins.clipboard = new ClipboardService;
  plugins.clipboard->setParent(owner);
  registry->publishService(QString::fromLatin1(keys::kClipboard), plugins.clipboard);
  return plugins;
}

}  // namespace host
