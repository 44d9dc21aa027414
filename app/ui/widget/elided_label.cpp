#include "ui/widget/elided_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QtMath>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  // Texts from the service are shown as they are, never as markup.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  _fullText = text;
  setToolTip(text);
  updateGeometry();
  elide();
}

QSize ElidedLabel::sizeHint() const {
  // Rounded up: the eliding measures in fractions of a pixel, and a text one fraction wider than its room
  // would lose its last letters.
  const QMargins m = contentsMargins();
  const int text = qCeil(QFontMetricsF(font()).horizontalAdvance(_fullText));
  return {text + m.left() + m.right() + 2 * margin(), QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A style sheet's font size arrives with the polish, after the text was first set.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    updateGeometry();
    elide();
  }
}

void ElidedLabel::elide() {
  const int room = qMax(0, contentsRect().width() - 2 * margin());
  const QString shown = fontMetrics().elidedText(_fullText, Qt::ElideRight, room);
  if (shown != text()) QLabel::setText(shown);
}
