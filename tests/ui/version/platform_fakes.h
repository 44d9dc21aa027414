#pragma once
// Fakes of platform services for page tests, published in the engine's registry for a test's duration.
#include <QList>
#include <QUrl>

#include "engine/engine.h"
#include "engine/platform_services.h"
#include "support/published.h"

namespace page_test {

using test_support::Published;

// Records the addresses it is asked to open instead of starting a browser. With `opens` false it answers
// as the desktop does where nothing opens web pages (no browser): the address is refused.
class RecordingUrlLauncher : public engine::UrlLauncher {
 public:
  bool canLaunch(const QUrl&) const override { return true; }
  bool launch(const QUrl& url) override {
    opened.append(url);
    return opens;
  }
  QList<QUrl> opened;
  bool opens = true;
};

class FixedPackageInfo : public engine::PackageInfoProvider {
 public:
  engine::PackageInfo packageInfo() const override { return info; }
  engine::PackageInfo info;
};

class FixedDeviceInfo : public engine::DeviceInfoProvider {
 public:
  engine::DeviceInfo deviceInfo() const override { return info; }
  engine::DeviceInfo info;
};

}  // namespace page_test
