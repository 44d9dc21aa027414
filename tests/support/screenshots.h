#pragma once
// Screenshots for looking at the widgets by eye. They are taken only when asked for: with ZARVO_SHOT_DIR
// set, into that folder; otherwise nothing is written, so runs neither leave files behind nor overwrite
// each other's.
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace test_support {

// Whether screenshots were asked for (ZARVO_SHOT_DIR set).
inline bool shotsWanted() {
  return !qEnvironmentVariableIsEmpty("ZARVO_SHOT_DIR");
}

// With ZARVO_SHOT_DIR set, saves `image` there as <name>.png.
inline void saveShot(const QImage& image, const QString& name) {
  const QString dir = qEnvironmentVariable("ZARVO_SHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

inline void saveShot(const QPixmap& pixmap, const QString& name) {
  if (shotsWanted()) saveShot(pixmap.toImage(), name);
}

// With ZARVO_SHOT_DIR set, saves a grab of `widget` there as <name>.png.
inline void saveShot(QWidget* widget, const QString& name) {
  if (shotsWanted()) saveShot(widget->grab(), name);
}

}  // namespace test_support
