#pragma once
// Helpers of the widget tests: pixels of a widget as painted (without any window background) and
// optional screenshots for looking at the widgets.
#include <QCursor>
#include <QImage>
#include <QTest>
#include <QWidget>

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

// Screenshots: only under ZARVO_SHOT_DIR (see support/screenshots.h).
using test_support::saveShot;
using test_support::shotsWanted;

}  // namespace widget_test
