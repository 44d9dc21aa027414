#include "ui/pages/purchase/link_label.h"

#include <QMouseEvent>

QString labelStyle(quint32 argb, int pixelSize, bool bold) {
  const QColor c = QColor::fromRgba(argb);
  return QStringLiteral("color:rgba(%1,%2,%3,%4);font-size:%5px;%6background:transparent;")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha())
      .arg(pixelSize)
      .arg(bold ? QStringLiteral("font-weight:bold;") : QString());
}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
}

LinkLabel* LinkLabel::text(const QString& text, int pixelSize, quint32 argb, QWidget* parent) {
  auto* label = new LinkLabel(text, parent);
  label->setStyleSheet(labelStyle(argb, pixelSize));
  return label;
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  _tap.press(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = _tap.release(this, event);
  event->accept();
  if (tap) Q_EMIT tapped();
}

TapArea::TapArea(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
}

void TapArea::adopt(QWidget* child) {
  child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TapArea::mousePressEvent(QMouseEvent* event) {
  _tap.press(event);
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = _tap.release(this, event);
  event->accept();
  if (tap) Q_EMIT tapped();
}
