#include "engine/platform_services.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>

#ifndef ZARVO_APP_VERSION
#define ZARVO_APP_VERSION "0.0.0"
#endif

// Out-of-line destructors anchor each interface's type information in the engine library, so the App's
// lookups (dynamic_cast) match the objects that the host publishes.
namespace engine {

WindowManager::~WindowManager() = default;
Connectivity::~Connectivity() = default;
DeviceInfoProvider::~DeviceInfoProvider() = default;
PackageInfoProvider::~PackageInfoProvider() = default;
PathProvider::~PathProvider() = default;
UrlLauncher::~UrlLauncher() = default;
Clipboard::~Clipboard() = default;
TrayManager::~TrayManager() = default;

namespace {
QString readFirstLine(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readLine(256)).trimmed();
}
}  // namespace

int majorVersionOf(const QString& productVersion) {
  qsizetype n = 0;
  while (n < productVersion.size() && n < 9 && productVersion[n].isDigit() &&
         productVersion[n].unicode() < 128)
    ++n;
  return n == 0 ? 0 : productVersion.left(n).toInt();
}

DeviceInfo systemDeviceInfo(const QString& dmiProductNamePath) {
  DeviceInfo info;
  info.systemGuid = QString::fromLatin1(QSysInfo::machineUniqueId());
  info.model = readFirstLine(dmiProductNamePath);
  // Containers and some boards have no DMI name: fall back to the machine type, which is stable.
  if (info.model.isEmpty()) info.model = QSysInfo::currentCpuArchitecture();
  info.majorOsVersion = majorVersionOf(QSysInfo::productVersion());
  return info;
}

PackageInfo systemPackageInfo() {
  PackageInfo info;
  info.appName = QCoreApplication::applicationName();
  info.packageName = QCoreApplication::organizationName().isEmpty()
                         ? QCoreApplication::applicationName()
                         : QCoreApplication::organizationName() + u'.' + QCoreApplication::applicationName();
  info.version = QStringLiteral(ZARVO_APP_VERSION);
  info.buildNumber = QStringLiteral("1");
  return info;
}

QString systemApplicationSupportDirectory() {
  QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path;
}

}  // namespace engine
