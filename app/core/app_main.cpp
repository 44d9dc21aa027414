#include "core/app_main.h"

#include <QTimer>

#include "core/my_app.h"
#include "engine/engine.h"
#include "engine/engine_view.h"

namespace app {
void main() {
  auto* shell = new MyApp;
  engine::EngineView* view = engine::Engine::instance().view();
  if (view) {
    view->setRootWidget(shell);
  } else {
    shell->resize(960, 640);
  }
  // Ready to show once the event loop has laid the window out; then show and focus it.
  QTimer::singleShot(0, shell, [shell] {
    QWidget* window = shell->window();
    window->show();
    window->raise();
    window->activateWindow();
  });
}
}  // namespace app

extern "C" Q_DECL_EXPORT void zarvo_app_main() { app::main(); }
