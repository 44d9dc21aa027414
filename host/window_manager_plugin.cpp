#include "host/window_manager_plugin.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>

namespace host {

WindowManagerPlugin::WindowManagerPlugin(QWidget* window) : _window(window) {}

void WindowManagerPlugin::later(Callback fn) {
  if (fn) QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void WindowManagerPlugin::markReadyToShow() {
  if (_ready) return;
  _ready = true;
  std::vector<Callback> waiting;
  waiting.swap(_waiting);
  for (auto& fn : waiting) later(std::move(fn));
}

void WindowManagerPlugin::ensureInitialized(Callback done) {
  later(std::move(done));
}

void WindowManagerPlugin::waitUntilReadyToShow(Callback ready) {
  if (_ready) {
    later(std::move(ready));
  } else if (ready) {
    _waiting.push_back(std::move(ready));
  }
}

void WindowManagerPlugin::show() {
  if (!_window) return;
  if (_window->isMinimized()) {
    _window->showNormal();
  } else {
    _window->show();
  }
}

void WindowManagerPlugin::hide() {
  if (_window) _window->hide();
}

void WindowManagerPlugin::focus() {
  if (!_window) return;
  _window->raise();
  _window->activateWindow();
  if (QWindow* handle = _window->windowHandle()) handle->requestActivate();
}

void WindowManagerPlugin::minimize() {
  if (_window) _window->showMinimized();
}

bool WindowManagerPlugin::isVisible() const {
  return _window && _window->isVisible();
}

void WindowManagerPlugin::startDragging() {
  if (!_window) return;
  if (QWindow* handle = _window->windowHandle()) handle->startSystemMove();
}

}  // namespace host
