#include "host/desktop_entry.h"

#include <QStandardPaths>
#include <QString>

namespace host {

QIcon desktopEntryIcon() {
  const QString name = QString::fromLatin1(kDesktopEntryName);
  // The desktop's icon theme, where the platform names one (it falls back to hicolor itself).
  if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  // Without a named theme (a bare window manager) Qt looks in no theme at all; the install's file in
  // hicolor, the theme every desktop falls back to, is found in the data folders directly.
  const QString installed = QStandardPaths::locate(
      QStandardPaths::GenericDataLocation, QStringLiteral("icons/hicolor/scalable/apps/%1.svg").arg(name));
  if (!installed.isEmpty()) return QIcon(installed);
  return QIcon(QStringLiteral(":/host/zarvo_desktop.svg"));
}

}  // namespace host
