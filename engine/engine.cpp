#include "engine/engine.h"

#include "engine/engine_view.h"

namespace engine {

Engine& Engine::instance() {
  // Never destroyed: handlers and published objects may be used until the process ends.
  static Engine* engine = new Engine;
  return *engine;
}

Engine::Engine() : _registry(&_messenger) {}

EngineView* Engine::view() const {
  return _view;
}

void Engine::setView(EngineView* view) {
  if (!_view) _view = view;
}

void Engine::clearView(EngineView* view) {
  if (_view == view) _view = nullptr;
}

}  // namespace engine
