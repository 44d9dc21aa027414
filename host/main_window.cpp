#include "host/main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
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

namespace {
// Posted once the window's first frame is painted: look the icon up now.
const QEvent::Type kTakeIcon = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

MainWindow::MainWindow() {
  setWindowTitle(QStringLiteral("Zarvo加速器"));
  resize(kSize);
  placeOnScreen();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The icon waits for the first frame: the theme lookup reads the icon theme's index, and the window
  // system is handed the image at several sizes, work that would otherwise come before the first paint.
  // The native window exists from the first show on; its first exposure paints the first frame.
  if (_iconPending && windowHandle()) windowHandle()->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (_iconPending && watched == windowHandle() && event->type() == QEvent::Expose &&
      windowHandle()->isExposed()) {
    watched->removeEventFilter(this);
    // The frame is painted and sent while this exposure is handled; what it queued (normal priority)
    // runs before the icon.
    QCoreApplication::postEvent(this, new QEvent(kTakeIcon), Qt::LowEventPriority);
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::customEvent(QEvent* event) {
  if (event->type() == kTakeIcon) takeTheProgramsIcon();
  QWidget::customEvent(event);
}

void MainWindow::takeTheProgramsIcon() {
  if (!_iconPending) return;
  _iconPending = false;
  // Looked up once, for this window and any other the program opens.
  const QIcon icon = desktopEntryIcon();
  QApplication::setWindowIcon(icon);
  setWindowIcon(icon);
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
