#pragma once
// Easing curves of the widgets, as cubic Bézier curves through (0,0) and (1,1) with two control points
// (the same definition CSS uses for its named timing functions).
#include <QColor>
#include <QEasingCurve>
#include <QMarginsF>

namespace Curves {

inline QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return curve;
}

inline QEasingCurve easeIn() {
  return cubic(0.42, 0.0, 1.0, 1.0);
}
inline QEasingCurve easeOut() {
  return cubic(0.0, 0.0, 0.58, 1.0);
}
inline QEasingCurve ease() {
  return cubic(0.25, 0.1, 0.25, 1.0);
}
// Starts quickly and settles gently; used for changes of a surface's colour and shape.
inline QEasingCurve fastOutSlowIn() {
  return cubic(0.4, 0.0, 0.2, 1.0);
}

}  // namespace Curves

// Straight interpolation helpers for animated values (t = 0 gives a, t = 1 gives b).
namespace Lerp {

inline qreal number(qreal a, qreal b, qreal t) {
  return a + (b - a) * t;
}

// Channel by channel on the unpremultiplied ARGB values.
inline QColor color(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(float(number(a.redF(), b.redF(), t)), float(number(a.greenF(), b.greenF(), t)),
                          float(number(a.blueF(), b.blueF(), t)), float(number(a.alphaF(), b.alphaF(), t)));
}

inline QMarginsF margins(const QMarginsF& a, const QMarginsF& b, qreal t) {
  return {number(a.left(), b.left(), t), number(a.top(), b.top(), t), number(a.right(), b.right(), t),
          number(a.bottom(), b.bottom(), t)};
}

}  // namespace Lerp
