#include "ui/pages/purchase/qr_code_widget.h"

#include <qrencode.h>

#include <QPainter>
#include <memory>

QrMatrix QrMatrix::encode(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Byte mode over the UTF-8 text: what wallet scanners read back unchanged, NUL bytes included.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                        QR_ECLEVEL_L),
      &QRcode_free);
  QrMatrix matrix;
  if (!code) return matrix;
  matrix.size = code->width;
  matrix.modules.resize(code->width * code->width);
  for (int i = 0; i < matrix.modules.size(); ++i) matrix.modules[i] = code->data[i] & 1;
  return matrix;
}

QrCodeWidget::QrCodeWidget(const QString& text, QWidget* parent)
    : QWidget(parent), _text(text), _matrix(QrMatrix::encode(text)) {
  setObjectName(QStringLiteral("qrCode"));
}

void QrCodeWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (_matrix.isEmpty()) return;
  const int side = qMin(width(), height()) - 2 * kMargin;
  // Whole-pixel modules keep the edges sharp for a camera; the code is centred in what is left over.
  const int module = side / _matrix.size;
  if (module <= 0) return;
  const int extent = module * _matrix.size;
  const int left = (width() - extent) / 2;
  const int top = (height() - extent) / 2;
  for (int y = 0; y < _matrix.size; ++y)
    for (int x = 0; x < _matrix.size; ++x)
      if (_matrix.dark(x, y)) p.fillRect(left + x * module, top + y * module, module, module, Qt::black);
}
