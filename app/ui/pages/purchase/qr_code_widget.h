#pragma once
#include <QByteArray>
#include <QString>
#include <QVector>
#include <QWidget>

// The modules of one QR code (libqrencode, byte mode, error correction level L, smallest version that
// holds the text), row by row; true is a dark module. Empty when the text cannot be encoded.
struct QrMatrix {
  int size = 0;
  QVector<bool> modules;

  static QrMatrix encode(const QString& text);
  bool isEmpty() const { return size == 0; }
  bool dark(int x, int y) const { return modules[y * size + x]; }
};

// Paints a QR code of its text on white, in whole-pixel modules, centred, with at least
// a quiet margin of 10 around it.
class QrCodeWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMargin = 10;

  explicit QrCodeWidget(const QString& text, QWidget* parent = nullptr);
  const QString& text() const { return _text; }
  const QrMatrix& matrix() const { return _matrix; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
  QrMatrix _matrix;
};
