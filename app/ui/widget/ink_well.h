#pragma once
// A rectangular tap area that shows the ink reactions of the app's buttons: an ink ripple that spreads
// from the pointer, a highlight while pressed, a hover overlay and a keyboard-focus overlay, all painted
// over an optional surface fill and clipped to the (rounded) shape. Content widgets placed inside are
// painted above the ink and do not take the pointer, so the whole area reacts as one.
//
// The base of RippleButton, DefaultRippleButton and the header of ExpansionTileCard.
#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/widget/border_radius.h"

class QVariantAnimation;

struct InkColors {
  QColor splash;
  QColor hover;
  QColor highlight;  // while pressed
  QColor focus;
  // An outline just inside the shape while the keyboard focus is here; transparent draws none.
  QColor focusRing = Qt::transparent;

  // The look of an ink response that sets no colours of its own.
  static InkColors defaults();
};

class InkWell : public QWidget {
  Q_OBJECT
 public:
  ~InkWell() override;

  // The number of ripples still on screen (spreading or fading out).
  int activeRipples() const { return int(_ripples.size()); }

 protected:
  InkWell(std::function<void()> onTap, InkColors colors, QWidget* parent);

  void setInkShape(const BorderRadius& radius);
  BorderRadius inkShape() const { return _shape; }
  // The surface under the ink; fully transparent paints none.
  void setSurfaceColor(const QColor& color);
  QColor surfaceColor() const { return _surface; }
  // Makes `content` pass the pointer through to this tap area (it stays visible and laid out).
  static void adoptContent(QWidget* content);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Ripple {
    QPointF origin;
    qreal targetRadius = 0;
    qreal growth = 0;   // 0..1, eased
    qreal opacity = 1;  // 1 until it fades out
    QVariantAnimation* grow = nullptr;
    QVariantAnimation* fade = nullptr;
  };
  // An overlay that fades in and out (hover, pressed highlight, focus).
  struct Overlay {
    qreal opacity = 0;
    QVariantAnimation* animation = nullptr;
  };

  Ripple* startRipple(const QPointF& origin);
  void confirmRipple(Ripple* ripple);
  void fadeOutRipple(Ripple* ripple);
  void removeRipple(Ripple* ripple);
  void fadeOverlay(Overlay& overlay, bool on, int durationMs);
  void cancelPress();
  void activate();

  std::function<void()> _onTap;
  InkColors _colors;
  BorderRadius _shape;
  QColor _surface = Qt::transparent;
  QList<Ripple*> _ripples;
  Ripple* _pressRipple = nullptr;
  bool _pressed = false;
  Overlay _hover;
  Overlay _highlight;
  Overlay _focus;
};
