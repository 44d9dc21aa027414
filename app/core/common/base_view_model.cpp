#include "core/common/base_view_model.h"

int BaseViewModel::addListener(Listener listener) {
  if (_disposed) return 0;
  const int id = _nextId++;
  _listeners.emplace_back(id, std::move(listener));
  return id;
}

void BaseViewModel::removeListener(int id) {
  std::erase_if(_listeners, [id](const auto& entry) { return entry.first == id; });
}

void BaseViewModel::notifyListeners() {
  if (_disposed) return;
  // A copy: a listener may add or remove listeners while being told.
  const auto listeners = _listeners;
  for (const auto& [id, listener] : listeners) listener();
  Q_EMIT changed();
}

void BaseViewModel::dispose() {
  _disposed = true;
  _listeners.clear();
  disconnect(this, &BaseViewModel::changed, nullptr, nullptr);
}
