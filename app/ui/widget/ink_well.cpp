#include "ui/widget/ink_well.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

#include "ui/widget/curves.h"

namespace {

// Timings of the ink reactions.
constexpr int kUnconfirmedGrowMs = 1000;  // a held press spreads slowly
constexpr int kConfirmedGrowMs = 225;     // a tap finishes spreading quickly
constexpr int kFadeOutMs = 375;
constexpr int kHighlightFadeMs = 200;
constexpr int kHoverFadeMs = 50;
constexpr qreal kStartRadiusShare = 0.4;  // a ripple starts at 2/5 of its final size
constexpr qreal kRadiusOvershoot = 5;     // ...and ends a little beyond the farthest corner
constexpr qreal kFocusRingWidth = 2;
constexpr QRgb kLightSurfaceRing = 0xFF6B60E7;

qreal farthestCorner(const QRectF& rect, const QPointF& p) {
  qreal best = 0;
  for (const QPointF& c : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
    best = std::max(best, std::hypot(c.x() - p.x(), c.y() - p.y()));
  }
  return best;
}

QColor withOpacity(QColor color, qreal opacity) {
  color.setAlphaF(float(color.alphaF() * std::clamp<qreal>(opacity, 0, 1)));
  return color;
}

}  // namespace

InkColors InkColors::defaults() {
  // The standard ink of the light theme: grey splash and pressed highlight, faint dark hover and focus.
  return {QColor::fromRgba(0x66C8C8C8), QColor::fromRgba(0x0A000000), QColor::fromRgba(0x66BCBCBC),
          QColor::fromRgba(0x1F000000), Qt::transparent};
}

InkWell::InkWell(std::function<void()> onTap, InkColors colors, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)), _colors(std::move(colors)) {
  // Reachable with the Tab key, but a click does not move the focus here and nothing takes it at start.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  for (Overlay* overlay : {&_hover, &_highlight, &_focus}) {
    overlay->animation = new QVariantAnimation(this);
    connect(overlay->animation, &QVariantAnimation::valueChanged, this, [this, overlay](const QVariant& v) {
      overlay->opacity = v.toReal();
      update();
    });
  }
}

InkWell::~InkWell() {
  // The animations hold callbacks into the ripples: end them before the ripples go.
  for (Ripple* ripple : std::as_const(_ripples)) {
    delete ripple->grow;
    delete ripple->fade;
    delete ripple;
  }
}

void InkWell::setInkShape(const BorderRadius& radius) {
  _shape = radius;
  update();
}

void InkWell::setSurfaceColor(const QColor& color) {
  _surface = color;
  update();
}

void InkWell::adoptContent(QWidget* content) {
  if (content) content->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void InkWell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QPainterPath shape = _shape.toPath(QRectF(rect()));
  if (_surface.alpha() > 0) painter.fillPath(shape, _surface);

  painter.setClipPath(shape);
  if (_hover.opacity > 0) painter.fillPath(shape, withOpacity(_colors.hover, _hover.opacity));
  if (_focus.opacity > 0) painter.fillPath(shape, withOpacity(_colors.focus, _focus.opacity));
  if (_highlight.opacity > 0) painter.fillPath(shape, withOpacity(_colors.highlight, _highlight.opacity));
  if (_focus.opacity > 0 && _colors.focusRing.alpha() > 0) {
    // Drawn along the shape's edge and clipped to it: a band of kFocusRingWidth inside the outline. A light
    // ring would vanish on a light surface (the grey of a counting send-code button): that takes the app's
    // purple instead.
    const QColor colour = _surface.alpha() > 0 && _surface.lightness() > 170
                              ? QColor::fromRgba(kLightSurfaceRing)
                              : _colors.focusRing;
    painter.strokePath(shape, QPen(withOpacity(colour, _focus.opacity), 2 * kFocusRingWidth));
  }
  const QPointF centre = QRectF(rect()).center();
  for (const Ripple* ripple : _ripples) {
    // The ripple drifts from the pointer towards the middle while it spreads.
    const QPointF at = ripple->origin + (centre - ripple->origin) * ripple->growth;
    const qreal radius =
        Lerp::number(ripple->targetRadius * kStartRadiusShare, ripple->targetRadius, ripple->growth);
    painter.setBrush(withOpacity(_colors.splash, ripple->opacity));
    painter.drawEllipse(at, radius, radius);
  }
}

InkWell::Ripple* InkWell::startRipple(const QPointF& origin) {
  auto* ripple = new Ripple;
  ripple->origin = origin;
  ripple->targetRadius = farthestCorner(QRectF(rect()), origin) + kRadiusOvershoot;
  ripple->grow = new QVariantAnimation(this);
  ripple->grow->setStartValue(0.0);
  ripple->grow->setEndValue(1.0);
  ripple->grow->setDuration(kUnconfirmedGrowMs);
  ripple->grow->setEasingCurve(Curves::ease());
  connect(ripple->grow, &QVariantAnimation::valueChanged, this, [this, ripple](const QVariant& v) {
    ripple->growth = v.toReal();
    update();
  });
  _ripples.append(ripple);
  ripple->grow->start();
  return ripple;
}

void InkWell::confirmRipple(Ripple* ripple) {
  // Finish spreading quickly from where it is, and fade out at the same time.
  ripple->grow->stop();
  ripple->grow->setStartValue(ripple->growth);
  ripple->grow->setDuration(kConfirmedGrowMs);
  ripple->grow->setEasingCurve(QEasingCurve::Linear);
  ripple->grow->start();
  fadeOutRipple(ripple);
}

void InkWell::fadeOutRipple(Ripple* ripple) {
  if (ripple->fade) return;
  ripple->fade = new QVariantAnimation(this);
  ripple->fade->setStartValue(ripple->opacity);
  ripple->fade->setEndValue(0.0);
  ripple->fade->setDuration(kFadeOutMs);
  connect(ripple->fade, &QVariantAnimation::valueChanged, this, [this, ripple](const QVariant& v) {
    ripple->opacity = v.toReal();
    update();
  });
  connect(ripple->fade, &QVariantAnimation::finished, this, [this, ripple] { removeRipple(ripple); });
  ripple->fade->start();
}

void InkWell::removeRipple(Ripple* ripple) {
  _ripples.removeOne(ripple);
  if (_pressRipple == ripple) _pressRipple = nullptr;
  ripple->grow->deleteLater();
  ripple->fade->deleteLater();
  delete ripple;
  update();
}

void InkWell::fadeOverlay(Overlay& overlay, bool on, int durationMs) {
  const qreal target = on ? 1.0 : 0.0;
  overlay.animation->stop();
  if (overlay.opacity == target) return;
  if (durationMs <= 0) {
    overlay.opacity = target;
    update();
    return;
  }
  overlay.animation->setStartValue(overlay.opacity);
  overlay.animation->setEndValue(target);
  overlay.animation->setDuration(durationMs);
  overlay.animation->start();
}

void InkWell::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  // A second press while the first ripple is still held (double click) starts a fresh one.
  if (_pressRipple) fadeOutRipple(_pressRipple);
  _pressed = true;
  _pressRipple = startRipple(event->position());
  fadeOverlay(_highlight, true, kHighlightFadeMs);
}

void InkWell::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !_pressed) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  const bool inside = rect().contains(event->position().toPoint());
  _pressed = false;
  fadeOverlay(_highlight, false, kHighlightFadeMs);
  if (_pressRipple) {
    if (inside) {
      confirmRipple(_pressRipple);
    } else {
      fadeOutRipple(_pressRipple);
    }
    _pressRipple = nullptr;
  }
  if (inside) activate();
}

void InkWell::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!event->isAutoRepeat()) {
        confirmRipple(startRipple(QRectF(rect()).center()));
        activate();
      }
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void InkWell::activate() {
  // Last step: the callback may close the page that holds this widget.
  if (_onTap) {
    auto onTap = _onTap;
    onTap();
  }
}

void InkWell::cancelPress() {
  if (!_pressed) return;
  _pressed = false;
  fadeOverlay(_highlight, false, kHighlightFadeMs);
  if (_pressRipple) fadeOutRipple(_pressRipple);
  _pressRipple = nullptr;
}

void InkWell::enterEvent(QEnterEvent* event) {
  fadeOverlay(_hover, true, kHoverFadeMs);
  QWidget::enterEvent(event);
}

void InkWell::leaveEvent(QEvent* event) {
  fadeOverlay(_hover, false, kHoverFadeMs);
  QWidget::leaveEvent(event);
}

void InkWell::focusInEvent(QFocusEvent* event) {
  // The focus overlay marks keyboard navigation only, not the focus a window hands out when activated.
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
    fadeOverlay(_focus, true, kHoverFadeMs);
  }
  QWidget::focusInEvent(event);
}

void InkWell::focusOutEvent(QFocusEvent* event) {
  fadeOverlay(_focus, false, kHoverFadeMs);
  QWidget::focusOutEvent(event);
}

void InkWell::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) {
    cancelPress();
    fadeOverlay(_hover, false, 0);
  }
  QWidget::changeEvent(event);
}
