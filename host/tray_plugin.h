#pragma once
// The tray icon with its context menu (QSystemTrayIcon). Works as a no-op where the desktop has no tray.

#include <QPointer>
#include <functional>

#include "engine/platform_services.h"

class QSystemTrayIcon;

namespace host {

class TrayPlugin : public engine::TrayManager {
 public:
  TrayPlugin();
  ~TrayPlugin() override;

  bool isAvailable() const override;
  void init(const QIcon& icon) override;
  void setToolTip(const QString& text) override;
  void setContextMenu(QMenu* menu) override;
  void popUpContextMenu() override;
  void setEventHandler(std::function<void(Event)> handler) override;

 private:
  QSystemTrayIcon* _tray = nullptr;
  QPointer<QMenu> _menu;
  QString _toolTip;
  std::function<void(Event)> _handler;
};

}  // namespace host
