#pragma once
// Publishes a fake platform service in the engine's registry for a test's duration.
#include <QObject>
#include <QString>

#include "engine/engine.h"

namespace test_support {

// Publishes `object` under a plug-in key while the holder lives.
class Published {
 public:
  Published(const char* key, QObject* object) : _key(QString::fromLatin1(key)) {
    registrar()->publish(object);
  }
  ~Published() { registrar()->publish(nullptr); }

 private:
  engine::PluginRegistrar* registrar() const {
    return engine::Engine::instance().registry()->registrarForPlugin(_key);
  }
  QString _key;
};

}  // namespace test_support
