#pragma once
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

// The one 60-second countdown behind the "send code" buttons. 60 means idle; a full run delivers
// 59, 58, ..., 1 and then 60. Every page that shows the count follows it: each view model adds a listener
// and removes it when it goes, so a page opened on top of another takes nothing away from it.
class CountDownUtils {
 public:
  using Listener = std::function<void(int)>;

  static CountDownUtils& instance();

  int count = 60;

  // Returns an id for removeListener.
  int addListener(Listener listener);
  void removeListener(int id);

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
  int _nextId = 1;
  std::vector<std::pair<int, Listener>> _listeners;
};
