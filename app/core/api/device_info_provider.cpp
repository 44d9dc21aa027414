#include "core/api/device_info_provider.h"

#include "core/utils/platform.h"

namespace {

// The host's plug-ins when they are published, else this machine's own facts.
class SystemDeviceInfoProvider final : public DeviceInfoProvider {
 public:
  QString machineGuid() const override { return Platform::deviceInfo().systemGuid; }
  QString modelName() const override { return Platform::deviceInfo().model; }
  int majorOsVersion() const override { return Platform::deviceInfo().majorOsVersion; }
  QString appVersion() const override { return Platform::packageInfo().version; }
};

}  // namespace

std::shared_ptr<DeviceInfoProvider> DeviceInfoProvider::system() {
  static const std::shared_ptr<DeviceInfoProvider> provider = std::make_shared<SystemDeviceInfoProvider>();
  return provider;
}
