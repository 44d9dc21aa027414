#include "host/system_info_plugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>

#ifndef ZARVO_APP_VERSION
#define ZARVO_APP_VERSION "0.0.0"
#endif

namespace host {

namespace {

QString readFirstLine(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readLine(256)).trimmed();
}

QString withoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path;
}

}  // namespace

DeviceInfoPlugin::DeviceInfoPlugin(const QString& dmiProductNamePath) {
  _info.systemGuid = QString::fromLatin1(QSysInfo::machineUniqueId());
  _info.model = readFirstLine(dmiProductNamePath);
  // Containers and some boards have no DMI name: fall back to the machine type, which is stable.
  if (_info.model.isEmpty()) _info.model = QSysInfo::currentCpuArchitecture();
  _info.majorOsVersion = majorVersionOf(QSysInfo::productVersion());
}

int DeviceInfoPlugin::majorVersionOf(const QString& productVersion) {
  qsizetype n = 0;
  while (n < productVersion.size() && n < 9 && productVersion[n].isDigit() &&
         productVersion[n].unicode() < 128)
    ++n;
  return n == 0 ? 0 : productVersion.left(n).toInt();
}

engine::PackageInfo PackageInfoPlugin::packageInfo() const {
  engine::PackageInfo info;
  info.appName = QCoreApplication::applicationName();
  info.packageName = QCoreApplication::organizationName().isEmpty()
                         ? QCoreApplication::applicationName()
                         : QCoreApplication::organizationName() + u'.' + QCoreApplication::applicationName();
  info.version = QStringLiteral(ZARVO_APP_VERSION);
  info.buildNumber = QStringLiteral("1");
  return info;
}

QString PathProviderPlugin::applicationSupportDirectory() const {
  return withoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString PathProviderPlugin::cacheDirectory() const {
  return withoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
}

QString PathProviderPlugin::temporaryDirectory() const {
  return withoutTrailingSlash(QDir::tempPath());
}

}  // namespace host
