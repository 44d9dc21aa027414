#pragma once
#include <QString>
#include <QUrl>

#include "engine/platform_services.h"

// The platform services the host publishes through the engine's plug-in registry. Where one is not
// published (tests, a bare engine), device, package and folder information fall back to what Qt says
// directly; the window manager, connectivity and tray may then be null.
namespace Platform {
engine::DeviceInfo deviceInfo();
engine::PackageInfo packageInfo();
// The application-support folder, without a trailing slash.
QString applicationSupportDirectory();
engine::WindowManager* windowManager();
engine::Connectivity* connectivity();
engine::TrayManager* tray();
engine::Clipboard* clipboard();
// Opens http and https addresses in the user's browser; anything else is refused (false). A web address
// that nothing opens (no browser) is copied to the clipboard and a toast says so; the answer is then false
// too.
bool launchUrl(const QUrl& url);
}  // namespace Platform
