#include "host/host_thread.h"

#include <QMetaObject>

namespace host {

HostThread::HostThread() : _context(new QObject) {
  _thread.setObjectName(QStringLiteral("host"));
  _context->moveToThread(&_thread);
  // Deleted on its own thread as the loop ends.
  QObject::connect(&_thread, &QThread::finished, _context, &QObject::deleteLater);
  _thread.start();
}

HostThread::~HostThread() {
  _thread.quit();
  _thread.wait();
}

void HostThread::post(std::function<void()> work) {
  QMetaObject::invokeMethod(_context, std::move(work), Qt::QueuedConnection);
}

}  // namespace host
