#include "ui/toolkit/navigator.h"

#include <QApplication>
#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QResizeEvent>

namespace {
QPointer<Navigator> g_navigator;

// Laid over a page that leaves the stack or is being covered: the page stays in sight while it slides
// away (or until it is deleted or hidden) but takes no more input, so a quick second tap on it cannot
// navigate a second time.
class InputShield : public QWidget {
 public:
  explicit InputShield(QWidget* page) : QWidget(page) {
    setObjectName(QStringLiteral("leavingPageShield"));
    setGeometry(page->rect());
    raise();
    show();
    if (QWidget* focused = QApplication::focusWidget(); focused && page->isAncestorOf(focused))
      focused->clearFocus();
  }

 protected:
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
        event->accept();
        return true;
      default:
        return QWidget::event(event);
    }
  }
};

QWidget* shield(QWidget* leaving) {
  return leaving ? new InputShield(leaving) : nullptr;
}
}  // namespace

Navigator::Navigator(RouteFactory factory, QWidget* parent) : QWidget(parent), _factory(std::move(factory)) {
  g_navigator = this;
}

Navigator::~Navigator() = default;

Navigator* Navigator::instance() {
  return g_navigator;
}

Navigator* Navigator::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (auto* nav = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) return nav;
  return g_navigator;
}

std::optional<PageRoute> Navigator::resolve(const QString& name, const std::any& arguments) {
  RouteSettings settings{name, arguments};
  std::optional<PageRoute> route = _factory ? _factory(settings) : std::nullopt;
  if (!route && _unknown) _unknown(settings);
  return route;
}

bool Navigator::pushNamed(const QString& name, const std::any& arguments, ResultCallback onResult) {
  auto route = resolve(name, arguments);
  if (!route) return false;
  pushEntry(Entry{name, route->builder(), std::move(onResult)});
  return true;
}

bool Navigator::pushReplacementNamed(const QString& name, const std::any& arguments,
                                     ResultCallback onResult) {
  auto route = resolve(name, arguments);
  if (!route) return false;
  finishAnimation();
  std::optional<Entry> replaced;
  if (!_stack.isEmpty()) replaced = _stack.takeLast();
  Entry entry{name, route->builder(), std::move(onResult)};
  QWidget* outgoing = replaced ? replaced->page.data() : nullptr;
  shield(outgoing);
  _stack.append(entry);
  entry.page->setParent(this);
  entry.page->setGeometry(rect());
  entry.page->show();
  slide(entry.page, outgoing, true, [outgoing] {
    if (outgoing) outgoing->deleteLater();
  });
  Q_EMIT routesChanged();
  return true;
}

bool Navigator::pushNamedAndRemoveUntil(const QString& name, const RoutePredicate& keep,
                                        const std::any& arguments) {
  auto route = resolve(name, arguments);
  if (!route) return false;
  finishAnimation();
  QList<QWidget*> removed;
  while (!_stack.isEmpty() && !keep(_stack.last().name)) removed.append(_stack.takeLast().page.data());
  for (QWidget* w : removed) shield(w);
  QWidget* outgoing = removed.isEmpty() ? nullptr : removed.first();
  Entry entry{name, route->builder(), {}};
  _stack.append(entry);
  entry.page->setParent(this);
  entry.page->setGeometry(rect());
  entry.page->show();
  slide(entry.page, outgoing, true, [removed] {
    for (QWidget* w : removed)
      if (w) w->deleteLater();
  });
  Q_EMIT routesChanged();
  return true;
}

void Navigator::push(QWidget* page, ResultCallback onResult, const QString& name) {
  pushEntry(Entry{name, page, std::move(onResult)});
}

void Navigator::pushEntry(Entry entry) {
  finishAnimation();
  QPointer<QWidget> outgoing = _stack.isEmpty() ? nullptr : _stack.last().page.data();
  // The covered page stays in sight while the new one slides over it; a second tap on it must not open
  // a second page. It stays in the stack, so the shield goes once it is hidden.
  QPointer<QWidget> guard = shield(outgoing);
  _stack.append(entry);
  entry.page->setParent(this);
  entry.page->setGeometry(rect());
  entry.page->show();
  slide(entry.page, outgoing, true, [outgoing, guard] {
    if (outgoing) outgoing->hide();
    delete guard.data();
  });
  Q_EMIT routesChanged();
}

void Navigator::pop(const std::any& result) {
  if (_stack.size() <= 1) return;
  finishAnimation();
  Entry top = _stack.takeLast();
  QWidget* below = _stack.last().page;
  if (below) {
    below->setGeometry(rect());
    below->show();
  }
  QPointer<QWidget> page = top.page;
  shield(page);
  slide(below, page, false, [page] {
    if (page) page->deleteLater();
  });
  Q_EMIT routesChanged();
  if (top.onResult) top.onResult(result);
}

QWidget* Navigator::currentPage() const {
  return _stack.isEmpty() ? nullptr : _stack.last().page.data();
}

QString Navigator::currentRouteName() const {
  return _stack.isEmpty() ? QString() : _stack.last().name;
}

QStringList Navigator::routeNames() const {
  QStringList names;
  for (const Entry& e : _stack) names.append(e.name);
  return names;
}

void Navigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  finishAnimation();
  for (const Entry& e : _stack)
    if (e.page) e.page->setGeometry(rect());
}

// Forward: `incoming` slides in from the right above `outgoing`. Backward: `outgoing` slides out to the
// right, uncovering `incoming`.
void Navigator::slide(QWidget* incoming, QWidget* outgoing, bool forward, std::function<void()> done) {
  if (_durationMs <= 0 || !outgoing || !incoming || !isVisible()) {
    if (incoming) incoming->move(0, 0);
    done();
    return;
  }
  QWidget* moving = forward ? incoming : outgoing;
  moving->raise();
  auto* animation = new QPropertyAnimation(moving, "pos", this);
  animation->setDuration(_durationMs);
  animation->setEasingCurve(forward ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
  animation->setStartValue(forward ? QPoint(width(), 0) : QPoint(0, 0));
  animation->setEndValue(forward ? QPoint(0, 0) : QPoint(width(), 0));
  _animation = animation;
  _animationDone = std::move(done);
  connect(animation, &QPropertyAnimation::finished, this, [this] {
    auto d = std::move(_animationDone);
    _animationDone = nullptr;
    if (_animation) _animation->deleteLater();
    if (d) d();
  });
  animation->start();
}

// A new navigation while a slide runs completes the running one first.
void Navigator::finishAnimation() {
  if (!_animation) return;
  QPropertyAnimation* a = _animation;
  _animation = nullptr;
  a->stop();
  if (auto* target = qobject_cast<QWidget*>(a->targetObject())) target->move(a->endValue().toPoint());
  a->deleteLater();
  auto d = std::move(_animationDone);
  _animationDone = nullptr;
  if (d) d();
  for (const Entry& e : _stack)
    if (e.page) e.page->move(0, 0);
  if (!_stack.isEmpty() && _stack.last().page) _stack.last().page->raise();
}
