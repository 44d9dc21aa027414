#include "core/utils/ui_stall_trace.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kPeriodMs = 1;
constexpr std::size_t kWorstKept = 5;

// One measured stretch: the heartbeat and the longest gaps it saw.
class Stretch : public QObject {
 public:
  explicit Stretch(QString what) : _what(std::move(what)) {
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(kPeriodMs);
    connect(&_timer, &QTimer::timeout, this, [this] { tick(); });
    _sinceBegin.start();
    _sinceTick.start();
    _timer.start();
  }

  void finish() {
    tick();
    _timer.stop();
    std::sort(_worst.begin(), _worst.end(), [](const Gap& a, const Gap& b) { return a.atMs < b.atMs; });
    QString worst;
    for (const Gap& g : _worst)
      worst += QStringLiteral("%1%2:%3")
                   .arg(worst.isEmpty() ? "" : ",")
                   .arg(g.atMs)
                   .arg(g.beyondUs / 1000.0, 0, 'f', 1);
    const qint64 longestUs =
        _worst.empty() ? 0 : std::max_element(_worst.begin(), _worst.end(), [](const Gap& a, const Gap& b) {
                               return a.beyondUs < b.beyondUs;
                             })->beyondUs;
    std::fprintf(stderr, "zarvo-stall %s longest_ms=%.1f duration_ms=%lld worst=%s\n", qPrintable(_what),
                 longestUs / 1000.0, static_cast<long long>(_sinceBegin.elapsed()), qPrintable(worst));
    std::fflush(stderr);
  }

 private:
  struct Gap {
    qint64 atMs;
    qint64 beyondUs;
  };

  void tick() {
    const qint64 gapUs = _sinceTick.nsecsElapsed() / 1000;
    _sinceTick.restart();
    const qint64 beyondUs = std::max<qint64>(0, gapUs - kPeriodMs * 1000);
    const Gap gap{_sinceBegin.elapsed() - gapUs / 1000, beyondUs};
    if (_worst.size() < kWorstKept) {
      _worst.push_back(gap);
      return;
    }
    auto smallest = std::min_element(_worst.begin(), _worst.end(),
                                     [](const Gap& a, const Gap& b) { return a.beyondUs < b.beyondUs; });
    if (smallest->beyondUs < beyondUs) *smallest = gap;
  }

  QString _what;
  QTimer _timer;
  QElapsedTimer _sinceBegin;
  QElapsedTimer _sinceTick;
  std::vector<Gap> _worst;
};

QHash<QString, Stretch*>& stretches() {
  static QHash<QString, Stretch*> running;
  return running;
}

class TargetWatcher : public QObject {
 public:
  TargetWatcher(QWidget* widget, QString what) : QObject(widget), _widget(widget), _what(std::move(what)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The layout may still move the widget after its first frame: every new place is reported, and the
    // script takes the last one.
    if (event->type() == QEvent::Paint) {
      QTimer::singleShot(0, this, [this] {
        const QPoint centre = _widget->mapToGlobal(_widget->rect().center());
        if (centre == _reported) return;
        _reported = centre;
        std::fprintf(stderr, "zarvo-stall-target %s %d %d\n", qPrintable(_what), centre.x(), centre.y());
        std::fflush(stderr);
      });
    }
    return false;
  }

 private:
  QWidget* _widget;
  QString _what;
  QPoint _reported{-1, -1};
};

}  // namespace

namespace UiStallTrace {

bool enabled() {
  static const bool on = qEnvironmentVariable("ZARVO_STALL_TRACE") == QLatin1String("1");
  return on;
}

void begin(const QString& what) {
  if (!enabled() || stretches().contains(what)) return;
  stretches().insert(what, new Stretch(what));
}

void end(const QString& what) {
  if (!enabled()) return;
  std::unique_ptr<Stretch> stretch(stretches().take(what));
  if (stretch) stretch->finish();
}

void reportTarget(QWidget* widget, const QString& what) {
  if (!enabled() || !widget) return;
  widget->installEventFilter(new TargetWatcher(widget, what));
}

}  // namespace UiStallTrace
