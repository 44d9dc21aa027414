#pragma once
#include <QFont>
#include <QWidget>

// The widget's own font (the application's family) at a pixel size, for painting.
inline QFont pixelFont(const QWidget* widget, int pixelSize, bool bold = false) {
  QFont font = widget->font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}
