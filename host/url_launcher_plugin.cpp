#include "host/url_launcher_plugin.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace host {

UrlLauncherPlugin::UrlLauncherPlugin(Opener opener) : _opener(std::move(opener)) {
  if (!_opener) _opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

bool UrlLauncherPlugin::canLaunch(const QUrl& url) const {
  // Addresses come from service answers: never hand anything but web addresses to the desktop, which
  // would otherwise start local handlers or open local files.
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool UrlLauncherPlugin::launch(const QUrl& url) {
  if (!canLaunch(url)) return false;
  return _opener(url);
}

QString ClipboardService::text() const {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

}  // namespace host
