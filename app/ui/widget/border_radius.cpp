#include "ui/widget/border_radius.h"

#include <algorithm>

QPainterPath BorderRadius::toPath(const QRectF& rect) const {
  QPainterPath path;
  if (rect.isEmpty()) return path;
  qreal tl = std::max<qreal>(topLeft, 0), tr = std::max<qreal>(topRight, 0);
  qreal br = std::max<qreal>(bottomRight, 0), bl = std::max<qreal>(bottomLeft, 0);
  if (tl + tr + br + bl == 0) {
    path.addRect(rect);
    return path;
  }
  // Scale all radii by the same factor when two neighbours would overlap along an edge.
  const qreal w = rect.width(), h = rect.height();
  qreal scale = 1;
  if (tl + tr > w) scale = std::min(scale, w / (tl + tr));
  if (bl + br > w) scale = std::min(scale, w / (bl + br));
  if (tl + bl > h) scale = std::min(scale, h / (tl + bl));
  if (tr + br > h) scale = std::min(scale, h / (tr + br));
  tl *= scale, tr *= scale, br *= scale, bl *= scale;

  const qreal x = rect.left(), y = rect.top(), r = rect.right(), b = rect.bottom();
  path.moveTo(x + tl, y);
  path.lineTo(r - tr, y);
  if (tr > 0) path.arcTo(QRectF(r - 2 * tr, y, 2 * tr, 2 * tr), 90, -90);
  path.lineTo(r, b - br);
  if (br > 0) path.arcTo(QRectF(r - 2 * br, b - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(x + bl, b);
  if (bl > 0) path.arcTo(QRectF(x, b - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(x, y + tl);
  if (tl > 0) path.arcTo(QRectF(x, y, 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

BorderRadius BorderRadius::lerp(const BorderRadius& a, const BorderRadius& b, qreal t) {
  auto mix = [t](qreal from, qreal to) { return from + (to - from) * t; };
  return {mix(a.topLeft, b.topLeft), mix(a.topRight, b.topRight), mix(a.bottomRight, b.bottomRight),
          mix(a.bottomLeft, b.bottomLeft)};
}
