#pragma once
// Corner radii of a rounded rectangle, one per corner, in logical pixels.
#include <QPainterPath>
#include <QRectF>

struct BorderRadius {
  qreal topLeft = 0;
  qreal topRight = 0;
  qreal bottomRight = 0;
  qreal bottomLeft = 0;

  static constexpr BorderRadius all(qreal r) { return {r, r, r, r}; }
  static constexpr BorderRadius zero() { return {}; }

  bool isZero() const { return topLeft <= 0 && topRight <= 0 && bottomRight <= 0 && bottomLeft <= 0; }
  bool operator==(const BorderRadius&) const = default;

  // The outline of `rect` with these corners; radii larger than the rectangle allows are scaled down
  // together, so a radius of half the height gives a pill.
  QPainterPath toPath(const QRectF& rect) const;

  static BorderRadius lerp(const BorderRadius& a, const BorderRadius& b, qreal t);
};
