#pragma once
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One worker thread that runs posted tasks one after another, in the order they were posted. Keeps file
// work off the UI thread without reordering it. Destruction runs what is still queued, then joins.
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> task);
  // Blocks until every task posted so far has run. For shutdown and tests, never for the UI thread's
  // ordinary work.
  void drain();
  // As drain, but gives up at `deadline`; true when everything posted so far has run.
  bool drain(std::chrono::steady_clock::time_point deadline);

 private:
  void run();

  std::mutex _mutex;
  std::condition_variable _wake;
  std::condition_variable _idle;
  std::deque<std::function<void()>> _tasks;
  bool _busy = false;
  bool _stopping = false;
  std::thread _thread;
};

// Runs `fn` on the thread of `context` through its event loop (always queued, also from that thread).
// Dropped when `context` is gone by then.
inline void postTo(QObject* context, std::function<void()> fn) {
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}
