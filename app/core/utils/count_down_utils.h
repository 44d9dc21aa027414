#pragma once
#include <QTimer>
#include <functional>

// The one 60-second countdown behind the "send code" buttons. 60 means idle; a full run delivers
// 59, 58, ..., 1 and then 60. Whoever set `callback` last receives the ticks.
class CountDownUtils {
 public:
  static CountDownUtils& instance();

  std::function<void(int)> callback;
  int count = 60;

  // Starts only when idle; further calls while running do nothing.
  void startCountDown();
  // Cancels the timer and resets to idle without calling back.
  void closeCountDown();
  bool running() const { return _timer != nullptr; }

  // The tick period (1 s); tests shorten it.
  void setTickInterval(int ms) { _tickMs = ms; }

 private:
  CountDownUtils() = default;
  void tick();

  QTimer* _timer = nullptr;
  int _tickMs = 1000;
};
