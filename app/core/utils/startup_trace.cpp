#include "core/utils/startup_trace.h"

#include <QDateTime>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {
bool enabled() {
  static const bool on = qEnvironmentVariable("ZARVO_STARTUP_TRACE") == QLatin1String("1");
  return on;
}

class FirstPaintWatcher : public QObject {
 public:
  FirstPaintWatcher(QWidget* widget, QString what) : QObject(widget), _what(std::move(what)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !_done) {
      _done = true;
      // Reported on the next turn of the loop, once the painted frame has gone to the screen.
      QTimer::singleShot(0, this, [this] {
        std::fprintf(stderr, "zarvo-startup %s %lld\n", qPrintable(_what),
                     static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stderr);
        deleteLater();
      });
    }
    return false;
  }

 private:
  QString _what;
  bool _done = false;
};
}  // namespace

namespace StartupTrace {
void reportFirstPaint(QWidget* widget, const QString& what) {
  if (!enabled() || !widget) return;
  widget->installEventFilter(new FirstPaintWatcher(widget, what));
}
}  // namespace StartupTrace
