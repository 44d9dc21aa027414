#include "core/utils/count_down_utils.h"

CountDownUtils& CountDownUtils::instance() {
  static CountDownUtils utils;
  return utils;
}

int CountDownUtils::addListener(Listener listener) {
  const int id = _nextId++;
  _listeners.emplace_back(id, std::move(listener));
  return id;
}

void CountDownUtils::removeListener(int id) {
  std::erase_if(_listeners, [id](const auto& entry) { return entry.first == id; });
}

void CountDownUtils::startCountDown() {
  if (count != 60 || _timer) return;
  _timer = new QTimer();
  _timer->setInterval(_tickMs);
  QObject::connect(_timer, &QTimer::timeout, [this] { tick(); });
  _timer->start();
}

void CountDownUtils::closeCountDown() {
  if (_timer) {
    _timer->stop();
    _timer->deleteLater();
    _timer = nullptr;
  }
  count = 60;
}

void CountDownUtils::tick() {
  count -= 1;
  if (count <= 0) closeCountDown();
  // A copy: a listener may add or remove listeners while being told.
  const auto listeners = _listeners;
  for (const auto& [id, listener] : listeners) listener(count);
}
