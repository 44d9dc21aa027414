#include "ui/pages/nodes/node_pager.h"

#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <cmath>

#include "ui/widget/curves.h"

namespace {
// A swipe that moved the pages by more than this share of a page turns the page when it ends.
constexpr qreal kTurnShare = 0.15;
constexpr int kWheelNotch = 120;
}  // namespace

NodePager::NodePager(int initialPage, QWidget* parent)
    : QWidget(parent),
      _offset(initialPage),
      _reported(initialPage),
      _settleTimer(new QTimer(this)),
      _animation(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("nodePager"));
  _settleTimer->setSingleShot(true);
  _settleTimer->setInterval(150);
  connect(_settleTimer, &QTimer::timeout, this, [this] { settle(); });
  _animation->setDuration(250);
  _animation->setEasingCurve(Curves::easeOut());
  connect(_animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { setOffset(v.toReal()); });
}

void NodePager::addPage(QWidget* page) {
  page->setParent(this);
  _pages.append(page);
  page->show();
  layoutPages();
}

void NodePager::replacePage(int index, QWidget* page) {
  if (index < 0 || index >= _pages.size()) return;
  QWidget* old = _pages.at(index);
  page->setParent(this);
  _pages[index] = page;
  page->show();
  old->deleteLater();
  layoutPages();
}

void NodePager::jumpToPage(int index) {
  if (index < 0 || index >= _pages.size()) return;
  _animation->stop();
  _settleTimer->stop();
  _swiping = false;
  setOffset(index);
}

void NodePager::setOffset(qreal offset) {
  const qreal last = qMax(0, int(_pages.size()) - 1);
  _offset = qBound(0.0, offset, last);
  layoutPages();
  const int nearest = int(std::lround(_offset));
  if (nearest != _reported) {
    _reported = nearest;
    Q_EMIT pageChanged(nearest);
  }
}

void NodePager::layoutPages() {
  const int w = width();
  for (int i = 0; i < _pages.size(); ++i) {
    _pages[i]->setGeometry(int(std::lround((i - _offset) * w)), 0, w, height());
  }
}

void NodePager::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutPages();
}

void NodePager::wheelEvent(QWheelEvent* event) {
  const QPoint pixels = event->pixelDelta();
  const QPoint angle = event->angleDelta();
  // Only horizontal movement pages; vertical scrolling belongs to the lists.
  const bool horizontal = !pixels.isNull() ? std::abs(pixels.x()) > std::abs(pixels.y())
                                           : std::abs(angle.x()) > std::abs(angle.y());
  if (!horizontal || width() <= 0 || _pages.size() < 2) {
    event->ignore();
    return;
  }
  event->accept();
  _animation->stop();
  if (!pixels.isNull()) {
    // Trackpad: the pages follow the fingers, then settle.
    if (!_swiping) {
      _swiping = true;
      _swipeStart = std::round(_offset);
    }
    setOffset(_offset - qreal(pixels.x()) / width());
    if (event->phase() == Qt::ScrollEnd)
      settle();
    else
      _settleTimer->start();
    return;
  }
  // Tilt wheel: one notch turns one page.
  _wheelNotches += angle.x();
  if (std::abs(_wheelNotches) < kWheelNotch) return;
  const int direction = _wheelNotches > 0 ? -1 : 1;
  _wheelNotches = 0;
  animateTo(int(std::lround(_offset)) + direction);
}

void NodePager::settle() {
  _settleTimer->stop();
  if (!_swiping) return;
  _swiping = false;
  const qreal moved = _offset - _swipeStart;
  int target = int(_swipeStart);
  if (moved > kTurnShare) target += 1;
  if (moved < -kTurnShare) target -= 1;
  animateTo(target);
}

void NodePager::animateTo(int index) {
  index = qBound(0, index, qMax(0, int(_pages.size()) - 1));
  _animation->stop();
  if (qFuzzyCompare(_offset + 1, qreal(index) + 1)) return setOffset(index);
  _animation->setStartValue(_offset);
  _animation->setEndValue(qreal(index));
  _animation->start();
}
