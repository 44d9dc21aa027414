#include "ui/widget/ripple_button.h"

#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "ui/widget/curves.h"

namespace {

constexpr int kSurfaceChangeMs = 200;

InkColors buttonInk() {
  InkColors colors = InkColors::defaults();
  colors.splash = QColor::fromRgba(0x1AFFFFFF);
  colors.hover = QColor::fromRgba(0x1AFFFFFF);
  // The keyboard focus shows as a white outline, as clear on the purple fill as the white label.
  colors.focusRing = Qt::white;
  return colors;
}

// Gives `button` its box of `width` by `height` and centres `child` in it.
void setUpBox(QWidget* button, QWidget* child, qreal height, qreal width) {
  const bool fillWidth = std::isinf(width);
  const bool fillHeight = std::isinf(height);
  button->setSizePolicy(fillWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                        fillHeight ? QSizePolicy::Expanding : QSizePolicy::Fixed);
  if (!fillWidth) button->setFixedWidth(qMax(0, qRound(width)));
  if (!fillHeight) button->setFixedHeight(qMax(0, qRound(height)));
  auto* layout = new QVBoxLayout(button);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child, 0, Qt::AlignCenter);
}

}  // namespace

RippleButton::RippleButton(std::function<void()> onTap, QWidget* child, qreal height, qreal width,
                           BorderRadius borderRadius, QColor color, QWidget* parent)
    : InkWell(std::move(onTap), buttonInk(), parent),
      _child(child),
      _color(color),
      _borderRadius(borderRadius),
      _surfaceAnimation(new QVariantAnimation(this)) {
  adoptContent(child);
  setUpBox(this, child, height, width);
  setSurfaceColor(color);
  setInkShape(borderRadius);
  _surfaceAnimation->setStartValue(0.0);
  _surfaceAnimation->setEndValue(1.0);
  _surfaceAnimation->setDuration(kSurfaceChangeMs);
  _surfaceAnimation->setEasingCurve(Curves::fastOutSlowIn());
  connect(_surfaceAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    const qreal t = v.toReal();
    setSurfaceColor(Lerp::color(_fromColor, _color, t));
    setInkShape(BorderRadius::lerp(_fromRadius, _borderRadius, t));
  });
}

void RippleButton::setColor(const QColor& color) {
  if (color == _color) return;
  _color = color;
  animateSurface();
}

void RippleButton::setBorderRadius(const BorderRadius& borderRadius) {
  if (borderRadius == _borderRadius) return;
  _borderRadius = borderRadius;
  animateSurface();
}

void RippleButton::animateSurface() {
  // Start from what is on screen now, also in the middle of an earlier change.
  _surfaceAnimation->stop();
  _fromColor = surfaceColor();
  _fromRadius = inkShape();
  _surfaceAnimation->start();
}

DefaultRippleButton::DefaultRippleButton(std::function<void()> onTap, QWidget* child, qreal height,
                                         qreal width, QWidget* parent)
    : InkWell(std::move(onTap), buttonInk(), parent), _child(child) {
  adoptContent(child);
  setUpBox(this, child, height, width);
  setSurfaceColor(QColor::fromRgba(kFill));
  setInkShape(BorderRadius::all(kRadius));
}
