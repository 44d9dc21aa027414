#pragma once
// The app's push buttons with an ink ripple.
//
// RippleButton takes its fill and corner radii from the caller (the verification-code buttons);
// DefaultRippleButton always has the app's purple fill 0xFF6B60E7 and corners of 4 (the main action
// buttons). Both are a tap area of exactly `width` by `height` that centres `child`; an infinite width
// or height stretches the button over the room its layout gives it. Every tap (click, or Space/Enter
// while focused by the keyboard) calls `onTap` once. The buttons have no disabled look of their own; a
// disabled widget (or one inside a disabled parent) takes no taps.
#include <QColor>
#include <QWidget>
#include <functional>

#include "ui/widget/border_radius.h"
#include "ui/widget/ink_well.h"

class QVariantAnimation;

class RippleButton : public InkWell {
  Q_OBJECT
 public:
  RippleButton(std::function<void()> onTap, QWidget* child, qreal height, qreal width,
               BorderRadius borderRadius, QColor color, QWidget* parent = nullptr);

  // A new fill or new corners: the surface changes to them over 200 ms (the send-code button turns
  // grey during its countdown).
  void setColor(const QColor& color);
  void setBorderRadius(const BorderRadius& borderRadius);

  QColor color() const { return _color; }
  BorderRadius borderRadius() const { return _borderRadius; }
  QWidget* child() const { return _child; }

 private:
  void animateSurface();

  QWidget* _child;
  QColor _color;
  BorderRadius _borderRadius;
  QColor _fromColor;
  BorderRadius _fromRadius;
  QVariantAnimation* _surfaceAnimation;
};

class DefaultRippleButton : public InkWell {
  Q_OBJECT
 public:
  static constexpr QRgb kFill = 0xFF6B60E7;
  static constexpr qreal kRadius = 4;

  DefaultRippleButton(std::function<void()> onTap, QWidget* child, qreal height, qreal width,
                      QWidget* parent = nullptr);

  QWidget* child() const { return _child; }

 private:
  QWidget* _child;
};
