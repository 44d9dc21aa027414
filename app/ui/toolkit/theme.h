#pragma once
#include <QColor>
#include <QString>

class QApplication;

// The application theme: a light scheme derived from the seed colour, and shared style snippets.
namespace Theme {
inline constexpr QRgb seed = 0xFF673AB7;
QColor primary();
QColor onPrimary();
QColor surface();
QColor onSurface();
// Applies palette and font to the application.
void apply(QApplication* app);
QString alertDialogStyle();
// An ARGB colour written 0xAARRGGBB as the screens specify them.
inline QColor argb(quint32 value) {
  return QColor::fromRgba(value);
}
}  // namespace Theme
