#pragma once
// The painted pieces of the home page: the remaining-time digit boxes, the rounded mode and line boxes,
// the connect circle, and the page's background layer.
#include <QPixmap>
#include <QString>
#include <QWidget>

// One 30 × 30 box per character, laid out from the right edge towards the left: the first character sits
// rightmost, so a reversed text reads in normal order.
class DurationBoxes : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBox = 30;
  static constexpr int kGap = 3;

  explicit DurationBoxes(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return _text; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
};

// A rounded box with a row: leading gap, optional icon and gap, one line of text filling the free width,
// the arrow image and a trailing gap. Tappable.
class HomeBarBox : public QWidget {
  Q_OBJECT
 public:
  struct Style {
    int leadingGap = 16;
    QString iconAsset;  // empty: no icon
    int iconGap = 0;
    int trailingGap = 15;
  };

  HomeBarBox(Style style, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return _text; }

 Q_SIGNALS:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Style _style;
  QString _text;
  bool _pressed = false;
};

// The big connect circle: a vertical gradient (violet while connected, red otherwise) with the status
// image and text, or the countdown digit while a count runs. Tappable.
class ConnectCircle : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDiameter = 134;

  explicit ConnectCircle(QWidget* parent = nullptr);
  void setState(bool connected, int countdown);
  bool connected() const { return _connected; }
  int countdown() const { return _countdown; }

 Q_SIGNALS:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool _connected = false;
  int _countdown = 0;
  bool _pressed = false;
};

// The page's back layer: the home background image, centred and scaled to the page width.
class HomeContent : public QWidget {
  Q_OBJECT
 public:
  explicit HomeContent(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
