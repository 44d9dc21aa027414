#include "ui/toolkit/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

namespace Theme {
QColor primary() {
  return QColor::fromRgba(seed);
}
QColor onPrimary() {
  return Qt::white;
}
QColor surface() {
  return QColor(0xFE, 0xF7, 0xFF);
}
QColor onSurface() {
  return QColor(0x1D, 0x1B, 0x20);
}

void apply(QApplication* app) {
  QPalette p = app->palette();
  p.setColor(QPalette::Highlight, primary());
  p.setColor(QPalette::HighlightedText, onPrimary());
  p.setColor(QPalette::Link, primary());
  p.setColor(QPalette::Window, surface());
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::WindowText, onSurface());
  p.setColor(QPalette::Text, onSurface());
  p.setColor(QPalette::ButtonText, onSurface());
  app->setPalette(p);
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(14);
  app->setFont(font);
}

QString alertDialogStyle() {
  return QStringLiteral(
      "#alertDialog{background:#F3EDF7;border-radius:28px;}"
      "#alertTitle{font-size:22px;color:#1D1B20;}"
      "#alertMessage{font-size:14px;color:#49454F;}"
      "QPushButton{border:none;border-radius:20px;padding:10px 14px;font-size:14px;color:#673AB7;"
      "background:transparent;min-width:48px;}"
      "QPushButton:hover{background:rgba(103,58,183,20);}"
      "QPushButton:pressed{background:rgba(103,58,183,40);}");
}
}  // namespace Theme
