#include "core/app_main.h"

#include "core/my_app.h"
#include "core/utils/app_exit.h"
#include "core/utils/platform.h"
#include "engine/engine.h"
#include "engine/engine_view.h"

namespace app {
void main() {
  AppExit::install();
  auto* shell = new MyApp;
  engine::EngineView* view = engine::Engine::instance().view();
  if (view) {
    view->setRootWidget(shell);
  } else {
    shell->resize(960, 640);
  }
  engine::WindowManager* wm = Platform::windowManager();
  if (!wm) {
    // A bare engine without a window manager: show the shell's window directly.
    shell->window()->show();
    return;
  }
  // The first frame may be built before the window is shown; show and focus once the host says it is ready.
  wm->ensureInitialized([wm] {
    wm->waitUntilReadyToShow([wm] {
      wm->show();
      wm->focus();
    });
  });
}
}  // namespace app

extern "C" Q_DECL_EXPORT void zarvo_app_main() {
  app::main();
}
