#pragma once
// Helpers of the widget tests: pixels of a widget as painted (without any window background) and
// optional screenshots for looking at the widgets.
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "support/screenshots.h"

namespace widget_test {

// The widget painted on a transparent image at device pixel ratio 1.
inline QImage paint(QWidget* widget) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Moves the pointer off the window of `widget`, so that no hover overlay tints the pixels looked at. The
// offscreen platform reports no leave when the pointer never entered through it, so a leave is also sent
// directly; then the hover overlay is given time to fade.
inline void movePointerAway(QWidget* widget) {
  QWidget* window = widget->window();
  QCursor::setPos(window->mapToGlobal(QPoint(window->width() + 50, window->height() + 50)));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(widget, &leave);
  QTest::qWait(120);
}

// WCAG's relative luminance of an opaque colour and the contrast ratio of two (1 to 21).
inline double relativeLuminance(QRgb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
inline double contrastRatio(QRgb a, QRgb b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixels of `after` that stand out from the same pixels of `before` by a contrast of at least 3:1 (WCAG's
// least contrast for a focus indicator against the unfocused look). Both images are of the same size and
// opaque (a grab of the page, or a paint() laid on the page's colour with onBackground).
inline int pixelsStandingOut(const QImage& before, const QImage& after) {
  int count = 0;
  for (int y = 0; y < before.height(); ++y)
    for (int x = 0; x < before.width(); ++x)
      if (contrastRatio(before.pixel(x, y), after.pixel(x, y)) >= 3.0) ++count;
  return count;
}

// `image` laid on an opaque `background`.
inline QImage onBackground(const QImage& image, QColor background) {
  QImage out(image.size(), QImage::Format_ARGB32);
  out.fill(background);
  QPainter(&out).drawImage(0, 0, image);
  return out;
}

// Screenshots: only under ZARVO_SHOT_DIR (see support/screenshots.h).
using test_support::saveShot;
using test_support::shotsWanted;

}  // namespace widget_test
