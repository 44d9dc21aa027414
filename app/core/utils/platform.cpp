#include "core/utils/platform.h"

#include <QDesktopServices>

#include "core/utils/app_paths.h"
#include "engine/engine.h"

namespace {
template <class T>
T* published(const char* key) {
  return engine::Engine::instance().registry()->published<T>(QString::fromLatin1(key));
}
}  // namespace

namespace Platform {
engine::DeviceInfo deviceInfo() {
  if (auto* p = published<engine::DeviceInfoProvider>(engine::plugin_keys::kDeviceInfo))
    return p->deviceInfo();
  return engine::systemDeviceInfo();
}

engine::PackageInfo packageInfo() {
  if (auto* p = published<engine::PackageInfoProvider>(engine::plugin_keys::kPackageInfo))
    return p->packageInfo();
  return engine::systemPackageInfo();
}

QString applicationSupportDirectory() {
  if (auto* p = published<engine::PathProvider>(engine::plugin_keys::kPathProvider))
    return p->applicationSupportDirectory();
  return AppPaths::appDataDir();
}

engine::WindowManager* windowManager() {
  return published<engine::WindowManager>(engine::plugin_keys::kWindowManager);
}
engine::Connectivity* connectivity() {
  return published<engine::Connectivity>(engine::plugin_keys::kConnectivity);
}
engine::TrayManager* tray() {
  return published<engine::TrayManager>(engine::plugin_keys::kTray);
}
engine::Clipboard* clipboard() {
  return published<engine::Clipboard>(engine::plugin_keys::kClipboard);
}

bool launchUrl(const QUrl& url) {
  if (auto* p = published<engine::UrlLauncher>(engine::plugin_keys::kUrlLauncher)) return p->launch(url);
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    return false;
  return QDesktopServices::openUrl(url);
}
}  // namespace Platform
