#pragma once
#include <QMouseEvent>
#include <QWidget>

// Tells taps on a widget: a left press, then a left release inside the widget.
class TapTracker {
 public:
  // Call from mousePressEvent; the press is accepted, so the widgets underneath take no part in it.
  void press(QMouseEvent* event) {
    _pressed = event->button() == Qt::LeftButton;
    event->accept();
  }
  // Call from mouseReleaseEvent: whether this release ends a tap on `widget`. The event is left as it is.
  bool release(const QWidget* widget, QMouseEvent* event) {
    const bool tap =
        _pressed && event->button() == Qt::LeftButton && widget->rect().contains(event->position().toPoint());
    _pressed = false;
    return tap;
  }

 private:
  bool _pressed = false;
};
