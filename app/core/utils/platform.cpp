#include "core/utils/platform.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

#include "core/utils/app_paths.h"
#include "core/utils/toast_utils.h"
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
  auto* launcher = published<engine::UrlLauncher>(engine::plugin_keys::kUrlLauncher);
  const bool web = launcher ? launcher->canLaunch(url)
                            : url.isValid() && (url.scheme() == QLatin1String("http") ||
                                                url.scheme() == QLatin1String("https"));
  if (!web) return false;
  if (launcher ? launcher->launch(url) : QDesktopServices::openUrl(url)) return true;
  // Nothing here opens web pages (no browser): the user gets the address to open elsewhere.
  if (QClipboard* board = QGuiApplication::clipboard()) board->setText(url.toString());
  ToastUtils::showToast(QStringLiteral("无法打开浏览器，网址已复制"));
  return false;
}
}  // namespace Platform
