#include "engine/plugin_registry.h"

#include <QMutexLocker>

namespace engine {

PluginRegistrar::PluginRegistrar(PluginRegistry* registry, QString key, BinaryMessenger* messenger)
    : _registry(registry), _key(std::move(key)), _messenger(messenger) {}

void PluginRegistrar::publish(QObject* object) {
  QMutexLocker lock(&_registry->_mutex);
  _registry->_published.insert(_key, QPointer<QObject>(object));
}

QObject* PluginRegistrar::publishedObject() const {
  return _registry->publishedObject(_key);
}

PluginRegistry::PluginRegistry(BinaryMessenger* messenger) : _messenger(messenger) {}

PluginRegistry::~PluginRegistry() = default;

PluginRegistrar* PluginRegistry::registrarForPlugin(const QString& key) {
  QMutexLocker lock(&_mutex);
  if (auto* existing = _byKey.value(key)) return existing;
  _registrars.push_back(std::unique_ptr<PluginRegistrar>(new PluginRegistrar(this, key, _messenger)));
  PluginRegistrar* registrar = _registrars.back().get();
  _byKey.insert(key, registrar);
  return registrar;
}

bool PluginRegistry::hasPlugin(const QString& key) const {
  QMutexLocker lock(&_mutex);
  return _byKey.contains(key);
}

QStringList PluginRegistry::registrationOrder() const {
  QMutexLocker lock(&_mutex);
  QStringList keys;
  keys.reserve(qsizetype(_registrars.size()));
  for (const auto& r : _registrars) keys.append(r->key());
  return keys;
}

void PluginRegistry::publishService(const QString& key, QObject* object) {
  QMutexLocker lock(&_mutex);
  _published.insert(key, QPointer<QObject>(object));
}

QObject* PluginRegistry::publishedObject(const QString& key) const {
  QMutexLocker lock(&_mutex);
  return _published.value(key).data();
}

}  // namespace engine
