#include "engine/platform_services.h"

#include <QCoreApplication>
#include <QDir>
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

namespace {
// Texts that boards ship in their DMI fields instead of a name (compared without case).
bool isPlaceholder(const QString& text) {
  static const QStringList placeholders = {
      QStringLiteral("To be filled by O.E.M."),
      QStringLiteral("System Product Name"),
      QStringLiteral("System manufacturer"),
      QStringLiteral("System Name"),
      QStringLiteral("Product Name"),
      QStringLiteral("Default string"),
      QStringLiteral("Default"),
      QStringLiteral("None"),
      QStringLiteral("Not Applicable"),
      QStringLiteral("Not Specified"),
      QStringLiteral("Not Available"),
      QStringLiteral("N/A"),
      QStringLiteral("OEM"),
      QStringLiteral("O.E.M."),
      QStringLiteral("Unknown"),
      QStringLiteral("Undefined"),
      QStringLiteral("Type1ProductConfigId"),
      QStringLiteral("All Series"),
  };
  if (text.isEmpty()) return true;
  for (const QString& placeholder : placeholders)
    if (text.compare(placeholder, Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString dmiField(const QDir& folder, const char* name) {
  const QString text = readFirstLine(folder.filePath(QString::fromLatin1(name))).simplified();
  return isPlaceholder(text) ? QString() : text;
}
}  // namespace

QString firmwareModelName(const QString& dmiFolder) {
  const QDir folder(dmiFolder);
  const QString product = dmiField(folder, "product_name");
  if (product.isEmpty()) return {};
  const QString vendor = dmiField(folder, "sys_vendor");
  // Some vendors repeat their name in the product name ("HP" / "HP EliteBook 840 G5").
  if (vendor.isEmpty() || product.startsWith(vendor, Qt::CaseInsensitive)) return product;
  return vendor + u' ' + product;
}

QString machineModelName(const QString& dmiFolder) {
  QString model = firmwareModelName(dmiFolder);
  // Containers and many self-built machines have no usable DMI names: the host name tells the user's
  // machines apart in the service's device lists, where the processor type would not.
  if (model.isEmpty()) model = QSysInfo::machineHostName().trimmed();
  if (model.isEmpty()) model = QSysInfo::prettyProductName();
  return model;
}

DeviceInfo systemDeviceInfo(const QString& dmiFolder) {
  DeviceInfo info;
  info.systemGuid = QString::fromLatin1(QSysInfo::machineUniqueId());
  info.model = machineModelName(dmiFolder);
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
