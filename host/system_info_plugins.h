#pragma once
// Device information, package information and standard folders.

#include <QString>

#include "engine/platform_services.h"

namespace host {

class DeviceInfoPlugin : public engine::DeviceInfoProvider {
 public:
  // Reads the machine's facts once (the firmware's names from `dmiFolder`).
  explicit DeviceInfoPlugin(const QString& dmiFolder = engine::kDmiFolder);
  engine::DeviceInfo deviceInfo() const override { return _info; }

 private:
  engine::DeviceInfo _info;
};

class PackageInfoPlugin : public engine::PackageInfoProvider {
 public:
  engine::PackageInfo packageInfo() const override;
};

// Folders from QStandardPaths; they depend on the application's organisation and name, which the host
// sets before creating this plug-in.
class PathProviderPlugin : public engine::PathProvider {
 public:
  QString applicationSupportDirectory() const override;
  QString cacheDirectory() const override;
  QString temporaryDirectory() const override;
};

}  // namespace host
