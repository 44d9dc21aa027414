#pragma once
// Process-wide access to the engine for the host and the App: the messenger that carries the method
// channels, the plug-in registry, and the view in the main window (null where no view exists, e.g. in
// tests). Created on first use and kept for the life of the process.

#include "engine/binary_messenger.h"
#include "engine/engine_export.h"
#include "engine/plugin_registry.h"

namespace engine {

class EngineView;

class ENGINE_EXPORT Engine {
 public:
  static Engine& instance();

  BinaryMessenger* messenger() { return &_messenger; }
  PluginRegistry* registry() { return &_registry; }
  EngineView* view() const;

 private:
  friend class EngineView;
  Engine();
  void setView(EngineView* view);
  void clearView(EngineView* view);

  BinaryMessenger _messenger;
  PluginRegistry _registry;
  EngineView* _view = nullptr;  // GUI thread only
};

}  // namespace engine
