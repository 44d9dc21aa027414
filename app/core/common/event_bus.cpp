#include "core/common/event_bus.h"

EventBus& EventBus::instance() {
  static EventBus bus;
  return bus;
}

EventBus& eventBus = EventBus::instance();

EventBus::Listener EventBus::on(const QString& name, Callback callback) {
  auto listener = std::make_shared<const Callback>(std::move(callback));
  on(name, listener);
  return listener;
}

void EventBus::on(const QString& name, const Listener& listener) {
  _listeners[name].append(listener);
}

void EventBus::off(const QString& name, const Listener& listener) {
  auto it = _listeners.find(name);
  if (it == _listeners.end()) return;
  const qsizetype index = it->indexOf(listener);
  if (index >= 0) it->removeAt(index);
}

void EventBus::emit(const QString& name, const std::any& argument) {
  auto it = _listeners.constFind(name);
  if (it == _listeners.constEnd()) return;
  // A snapshot taken once: listeners added or removed by a listener do not change this emission.
  const QList<Listener> snapshot = *it;
  for (qsizetype i = snapshot.size() - 1; i >= 0; --i) (*snapshot[i])(argument);
}
