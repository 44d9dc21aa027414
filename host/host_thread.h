#pragma once
// The host's own serial queue: one thread with its own event loop. Channel calls are served here and the
// launch-time daemon check runs here, so a daemon that is slow to answer never freezes the window.

#include <QObject>
#include <QThread>
#include <functional>

namespace host {

class HostThread {
 public:
  HostThread();
  ~HostThread();  // stops the loop and waits for the work under way
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

  // An object that lives on the thread: handlers given it as context run there.
  QObject* context() { return _context; }
  QThread* thread() { return &_thread; }
  // Runs `work` on the thread after the work queued before it.
  void post(std::function<void()> work);

 private:
  QThread _thread;
  QObject* _context;
};

}  // namespace host
