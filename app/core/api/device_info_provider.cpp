#include "core/api/device_info_provider.h"

#include <sys/utsname.h>

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include "engine/engine.h"
#include "engine/platform_services.h"

namespace {

engine::DeviceInfoProvider* publishedDeviceInfo() {
  return engine::Engine::instance().registry()->published<engine::DeviceInfoProvider>(
      QString::fromLatin1(engine::plugin_keys::kDeviceInfo));
}

engine::PackageInfoProvider* publishedPackageInfo() {
  return engine::Engine::instance().registry()->published<engine::PackageInfoProvider>(
      QString::fromLatin1(engine::plugin_keys::kPackageInfo));
}

QString dmiProductName() {
  QFile file(QStringLiteral("/sys/class/dmi/id/product_name"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).trimmed();
}

QString kernelMachineType() {
  utsname names{};
  if (uname(&names) != 0) return QSysInfo::currentCpuArchitecture();
  return QString::fromLatin1(names.machine);
}

class SystemDeviceInfoProvider final : public DeviceInfoProvider {
 public:
  QString machineGuid() const override {
    if (auto* plugin = publishedDeviceInfo()) return plugin->deviceInfo().systemGuid;
    return QString::fromLatin1(QSysInfo::machineUniqueId());
  }

  QString modelName() const override {
    if (auto* plugin = publishedDeviceInfo()) return plugin->deviceInfo().model;
    // Cached: it does not change while the app runs.
    static const QString model = [] {
      const QString dmi = dmiProductName();
      return dmi.isEmpty() ? kernelMachineType() : dmi;
    }();
    return model;
  }

  int majorOsVersion() const override {
    if (auto* plugin = publishedDeviceInfo()) return plugin->deviceInfo().majorOsVersion;
    const QRegularExpressionMatch leading =
        QRegularExpression(QStringLiteral("^\\s*(\\d+)")).match(QSysInfo::productVersion());
    return leading.hasMatch() ? leading.captured(1).toInt() : 0;
  }

  QString appVersion() const override {
    if (auto* plugin = publishedPackageInfo()) return plugin->packageInfo().version;
    return QStringLiteral(ZARVO_APP_VERSION);
  }
};

}  // namespace

std::shared_ptr<DeviceInfoProvider> DeviceInfoProvider::system() {
  static const std::shared_ptr<DeviceInfoProvider> provider = std::make_shared<SystemDeviceInfoProvider>();
  return provider;
}
