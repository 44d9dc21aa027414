#include "core/utils/serial_queue.h"

SerialQueue::SerialQueue() : _thread([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_all();
  _thread.join();
}

void SerialQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(_mutex);
    _tasks.push_back(std::move(task));
  }
  _wake.notify_one();
}

void SerialQueue::drain() {
  std::unique_lock lock(_mutex);
  _idle.wait(lock, [this] { return _tasks.empty() && !_busy; });
}

bool SerialQueue::drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(_mutex);
  return _idle.wait_until(lock, deadline, [this] { return _tasks.empty() && !_busy; });
}

void SerialQueue::run() {
  std::unique_lock lock(_mutex);
  for (;;) {
    _wake.wait(lock, [this] { return _stopping || !_tasks.empty(); });
    if (_tasks.empty()) return;  // stopping, and everything queued has run
    auto task = std::move(_tasks.front());
    _tasks.pop_front();
    _busy = true;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A failing task must not take the worker (and every later task) with it.
    }
    lock.lock();
    _busy = false;
    if (_tasks.empty()) _idle.notify_all();
  }
}
