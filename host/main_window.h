#pragma once
// The one main window: it holds the engine view in which the App shows itself, has a fixed size the
// user cannot change, registers the plug-ins and opens the method channel "mac_native_plugin".

#include <QSize>
#include <QWidget>
#include <memory>

#include "host/native_method_handler.h"
#include "host/plugin_registrant.h"

namespace engine {
class EngineView;
class PluginRegistry;
}  // namespace engine

namespace host {

class HostThread;

class MainWindow : public QWidget {
 public:
  static constexpr QSize kSize{960, 640};

  // The window's frame, title and icon, as the application's window description gives them: kSize,
  // with the whole frame centred on the primary screen. The icon (desktopEntryIcon, also made the
  // application's) is looked up once, after the window's first frame is on the screen.
  MainWindow();

  // Sets the window up, in order: engine view as content (keeping the frame), not resizable, the
  // fifteen plug-ins, the channel with its handler served on `hostThread`. The handler keeps using this
  // window for the life of the process.
  void awakeFromNib(engine::PluginRegistry* registry, HostThread* hostThread, DaemonProvider daemon);

  // Brings the window back, on top and active (also from minimised or hidden). GUI thread only.
  void makeKeyAndOrderFront();

  engine::EngineView* engineView() const { return _view; }
  const HostPlugins& plugins() const { return _plugins; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void customEvent(QEvent* event) override;

 private:
  void placeOnScreen();
  void takeTheProgramsIcon();

  engine::EngineView* _view = nullptr;
  HostPlugins _plugins;
  bool _iconPending = true;
};

}  // namespace host
