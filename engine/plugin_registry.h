#pragma once
// Plug-in registration: the host asks for one registrar per plug-in key, in its registration order; a
// registrar gives the plug-in the messenger and lets it publish its app-facing object, which the App
// then looks up by key (see engine/platform_services.h for the keys and interfaces).
//
// The registry does not own published objects (it keeps a QPointer: a destroyed object reads as null).
// Thread-safe.

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/engine_export.h"

namespace engine {

class PluginRegistry;

class ENGINE_EXPORT PluginRegistrar {
 public:
  const QString& key() const { return _key; }
  BinaryMessenger* messenger() const { return _messenger; }
  PluginRegistry* registry() const { return _registry; }

  // Publishes the plug-in's app-facing object (replaces an earlier one).
  void publish(QObject* object);
  QObject* publishedObject() const;

 private:
  friend class PluginRegistry;
  PluginRegistrar(PluginRegistry* registry, QString key, BinaryMessenger* messenger);

  PluginRegistry* _registry;
  QString _key;
  BinaryMessenger* _messenger;
};

class ENGINE_EXPORT PluginRegistry {
 public:
  explicit PluginRegistry(BinaryMessenger* messenger);
  ~PluginRegistry();
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  BinaryMessenger* messenger() const { return _messenger; }

  // The registrar of `key`, created on the first request; later requests give the same registrar.
  PluginRegistrar* registrarForPlugin(const QString& key);
  bool hasPlugin(const QString& key) const;
  // Keys in the order of their first registrarForPlugin() call.
  QStringList registrationOrder() const;

  // Publishes a service of the engine itself (not a plug-in, e.g. the clipboard) under `key`; it does not
  // take part in the registration order.
  void publishService(const QString& key, QObject* object);

  // The object published under `key` (by a registrar or as a service), or null.
  QObject* publishedObject(const QString& key) const;
  // The object published under `key` as T, or null when absent or of another type.
  template <typename T>
  T* published(const QString& key) const {
    return dynamic_cast<T*>(publishedObject(key));
  }

 private:
  friend class PluginRegistrar;
  BinaryMessenger* _messenger;
  mutable QMutex _mutex;
  std::vector<std::unique_ptr<PluginRegistrar>> _registrars;  // registration order
  QHash<QString, PluginRegistrar*> _byKey;
  QHash<QString, QPointer<QObject>> _published;
};

}  // namespace engine
