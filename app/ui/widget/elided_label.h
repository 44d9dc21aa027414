#pragma once
// A one-line plain-text label that never widens its row: it asks for the width of its whole text, takes less
// where the row has less, and a text longer than the room it gets then ends in "…" (recomputed whenever its
// width, font or style changes). The whole text is its tooltip.
#include <QLabel>
#include <QString>

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return _fullText; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();

  QString _fullText;
};
