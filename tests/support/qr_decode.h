#pragma once
// Reads QR codes back with the zbar decoder, so a test checks what a scanner gets from a painted code, not
// how the encoder lays it out.
#include <zbar.h>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <memory>

namespace test_support {

// The raw bytes of every QR code zbar finds in `image` (no text conversion), in the order found.
inline QList<QByteArray> decodeQrCodes(const QImage& image) {
  using namespace zbar;  // the C API, which the header puts in this namespace for C++
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  // zbar wants the rows packed without padding, and the buffer alive while it scans.
  QByteArray pixels;
  pixels.reserve(gray.width() * gray.height());
  for (int y = 0; y < gray.height(); ++y)
    pixels.append(reinterpret_cast<const char*>(gray.constScanLine(y)), gray.width());

  std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
      zbar_image_scanner_create(), &zbar_image_scanner_destroy);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> zimage(zbar_image_create(),
                                                                      &zbar_image_destroy);
  zbar_image_set_format(zimage.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(zimage.get(), unsigned(gray.width()), unsigned(gray.height()));
  zbar_image_set_data(zimage.get(), pixels.constData(), unsigned(pixels.size()), nullptr);

  QList<QByteArray> found;
  if (zbar_scan_image(scanner.get(), zimage.get()) <= 0) return found;
  for (const zbar_symbol_t* symbol = zbar_image_first_symbol(zimage.get()); symbol;
       symbol = zbar_symbol_next(symbol))
    found.append(QByteArray(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol))));
  return found;
}

// The one QR code in `image`, or a null array when there is none or more than one.
inline QByteArray decodeQrCode(const QImage& image) {
  const QList<QByteArray> found = decodeQrCodes(image);
  return found.size() == 1 ? found.first() : QByteArray();
}

}  // namespace test_support
