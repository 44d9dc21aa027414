#include "core/utils/count_down_utils.h"

CountDownUtils& CountDownUtils::instance() {
  static CountDownUtils utils;
  return utils;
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
  if (callback) callback(count);
}
