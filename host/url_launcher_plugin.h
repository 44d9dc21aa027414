#pragma once
// URL launching (http and https only) and the clipboard's text.

#include <QUrl>
#include <functional>

#include "engine/platform_services.h"

namespace host {

class UrlLauncherPlugin : public engine::UrlLauncher {
 public:
  using Opener = std::function<bool(const QUrl&)>;
  // `opener` opens an address that passed the check; QDesktopServices::openUrl by default.
  explicit UrlLauncherPlugin(Opener opener = {});

  bool canLaunch(const QUrl& url) const override;
  bool launch(const QUrl& url) override;

 private:
  Opener _opener;
};

class ClipboardService : public engine::Clipboard {
 public:
  QString text() const override;
};

}  // namespace host
