#pragma once
#include <QString>
#include <memory>

// The device and package information that the guest login sends. An interface, so tests supply their own.
class DeviceInfoProvider {
 public:
  virtual ~DeviceInfoProvider() = default;

  // The system's machine GUID; the empty text when the system reports none.
  virtual QString machineGuid() const = 0;
  // The computer's model name.
  virtual QString modelName() const = 0;
  // The major version of the operating system.
  virtual int majorOsVersion() const = 0;
  // The running app's version.
  virtual QString appVersion() const = 0;

  // The real device: the host's device and package plug-ins when they are published, else this machine's
  // own facts (engine::systemDeviceInfo).
  static std::shared_ptr<DeviceInfoProvider> system();
};
