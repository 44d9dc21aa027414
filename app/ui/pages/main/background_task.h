#pragma once
#include <QCoreApplication>
#include <QThreadPool>
#include <functional>
#include <utility>

#include "core/utils/serial_queue.h"

// Runs `work` on a pool thread and hands its result to `then` on the UI event loop, so file work of the
// screens never holds up the window. (The application waits for the global pool before it goes, so the
// application object outlives the work.)
template <class R>
void runInBackground(std::function<R()> work, std::function<void(R)> then) {
  QCoreApplication* app = QCoreApplication::instance();
  QThreadPool::globalInstance()->start([app, work = std::move(work), then = std::move(then)] {
    R result = work();
    postTo(app, [then, result] { then(result); });
  });
}
