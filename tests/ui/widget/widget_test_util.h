#pragma once
// Helpers of the widget tests: pixels of a widget as painted (without any window background) and
// optional screenshots for looking at the widgets.
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QWidget>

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

// Whether screenshots were asked for (ZARVO_SHOT_DIR set). Cases that only take screenshots check nothing
// and are skipped otherwise.
inline bool shotsWanted() {
  return !qEnvironmentVariableIsEmpty("ZARVO_SHOT_DIR");
}

// With ZARVO_SHOT_DIR set, saves a screenshot of `widget` there as <name>.png.
inline void saveShot(QWidget* widget, const QString& name) {
  const QString dir = qEnvironmentVariable("ZARVO_SHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace widget_test
