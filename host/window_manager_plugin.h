#pragma once
// The desktop window manager of the main window, for the App (show, focus, hide, minimise, drag, and
// "wait until ready to show", which the host signals once the window is set up and the loop runs).

#include <QPointer>
#include <QWidget>
#include <vector>

#include "engine/platform_services.h"

namespace host {

class WindowManagerPlugin : public engine::WindowManager {
 public:
  explicit WindowManagerPlugin(QWidget* window);

  // Called by the host once the window can be shown; runs the waiting callbacks (queued).
  void markReadyToShow();
  bool isReadyToShow() const { return _ready; }

  void ensureInitialized(Callback done) override;
  void waitUntilReadyToShow(Callback ready) override;
  void show() override;
  void hide() override;
  void focus() override;
  void minimize() override;
  bool isVisible() const override;
  void startDragging() override;

 private:
  void later(Callback fn);

  QPointer<QWidget> _window;
  bool _ready = false;
  std::vector<Callback> _waiting;
};

}  // namespace host
