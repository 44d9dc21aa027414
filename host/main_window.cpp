#include "host/main_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "engine/engine_view.h"
#include "engine/plugin_registry.h"
#include "host/desktop_entry.h"
#include "host/host_thread.h"

namespace host {

MainWindow::MainWindow() {
  setWindowTitle(QStringLiteral("Zarvo加速器"));
  setWindowIcon(desktopEntryIcon());
  resize(kSize);
  placeOnScreen();
}

void MainWindow::placeOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // move() places the frame, title bar included (a geometry would place the inside and leave the title
  // bar above the screen's top edge); centred in the area that panels leave free.
  const QRect area = screen->availableGeometry();
  move(area.x() + qMax(0, (area.width() - width()) / 2), area.y() + qMax(0, (area.height() - height()) / 2));
}

void MainWindow::awakeFromNib(engine::PluginRegistry* registry, HostThread* hostThread,
                              DaemonProvider daemon) {
  // The engine's view becomes the content; installing it must not change the window's frame (its
  // position stays the frame's, see placeOnScreen).
  const QPoint position = pos();
  const QSize size = this->size();
  _view = new engine::EngineView(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_view);
  resize(size);
  move(position);

  // Not resizable; title bar, close and minimise controls stay as they are.
  setFixedSize(size);

  _plugins = registerHostPlugins(registry, this, this);

  QPointer<MainWindow> self(this);
  auto orderFront = [self] {
    // Called on the host thread; the window is only looked at on the GUI thread, where it may be
    // destroyed, so the work is posted to the application object, which outlives it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
      if (self) self->makeKeyAndOrderFront();
    });
  };
  NativeMethodHandler::install(registry->messenger(),
                               std::make_shared<NativeMethodHandler>(std::move(daemon), orderFront),
                               hostThread->context());
}

void MainWindow::makeKeyAndOrderFront() {
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
  if (QWindow* handle = windowHandle()) handle->requestActivate();
}

}  // namespace host
