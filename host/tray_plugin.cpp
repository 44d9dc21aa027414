#include "host/tray_plugin.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace host {

TrayPlugin::TrayPlugin() = default;

TrayPlugin::~TrayPlugin() {
  delete _tray;
}

bool TrayPlugin::isAvailable() const {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayPlugin::init(const QIcon& icon) {
  if (!_tray) {
    _tray = new QSystemTrayIcon(this);
    QObject::connect(_tray, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       if (!_handler) return;
                       if (reason == QSystemTrayIcon::Trigger) _handler(Event::Click);
                       if (reason == QSystemTrayIcon::Context) _handler(Event::RightClick);
                     });
    if (!_toolTip.isEmpty()) _tray->setToolTip(_toolTip);
    if (_menu) _tray->setContextMenu(_menu);
  }
  _tray->setIcon(icon);
  _tray->show();
}

void TrayPlugin::setToolTip(const QString& text) {
  _toolTip = text;
  if (_tray) _tray->setToolTip(text);
}

void TrayPlugin::setContextMenu(QMenu* menu) {
  _menu = menu;
  // Some tray protocols show only a menu handed to the tray itself.
  if (_tray) _tray->setContextMenu(menu);
}

void TrayPlugin::popUpContextMenu() {
  // Where the tray already opened the menu on its own, leave it be.
  if (_menu && !_menu->isVisible()) _menu->popup(QCursor::pos());
}

void TrayPlugin::setEventHandler(std::function<void(Event)> handler) {
  _handler = std::move(handler);
}

}  // namespace host
