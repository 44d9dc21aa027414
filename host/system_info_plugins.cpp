#include "host/system_info_plugins.h"

#include <QDir>
#include <QStandardPaths>

namespace host {

namespace {
QString withoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path;
}
}  // namespace

DeviceInfoPlugin::DeviceInfoPlugin(const QString& dmiFolder) : _info(engine::systemDeviceInfo(dmiFolder)) {}

engine::PackageInfo PackageInfoPlugin::packageInfo() const {
  return engine::systemPackageInfo();
}

QString PathProviderPlugin::applicationSupportDirectory() const {
  return engine::systemApplicationSupportDirectory();
}

QString PathProviderPlugin::cacheDirectory() const {
  return withoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
}

QString PathProviderPlugin::temporaryDirectory() const {
  return withoutTrailingSlash(QDir::tempPath());
}

}  // namespace host
