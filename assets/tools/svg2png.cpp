// Build tool: renders the hand-written SVG sources of the image assets to PNG files, and draws a
// contact sheet of rendered PNGs for a quick visual check.
//
//   svg2png <in.svg> <out.png> [--scale N]     size = the SVG's own width/height times N (default 2)
//   svg2png --sheet <out.png> <in.png>...      all images on one labelled sheet
//
// Any warning of the SVG renderer (unsupported element, bad attribute) fails the build, so an asset
// never silently renders differently from how it was drawn.
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>
#include <cstdio>

namespace {

bool g_sawWarning = false;

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg) g_sawWarning = true;
  std::fprintf(stderr, "%s\n", qPrintable(message));
}

int fail(const QString& message) {
  std::fprintf(stderr, "svg2png: %s\n", qPrintable(message));
  return 1;
}

int renderSvg(const QString& in, const QString& out, double scale) {
  QSvgRenderer renderer;
  if (!renderer.load(in) || !renderer.isValid()) return fail(QStringLiteral("cannot read %1").arg(in));
  if (g_sawWarning) return fail(QStringLiteral("renderer warnings for %1").arg(in));
  const QSizeF logical = renderer.defaultSize();
  if (logical.isEmpty()) return fail(QStringLiteral("%1 has no width/height").arg(in));
  const QSize pixels(qRound(logical.width() * scale), qRound(logical.height() * scale));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
  }
  if (g_sawWarning) return fail(QStringLiteral("renderer warnings for %1").arg(in));
  if (!image.save(out, "PNG")) return fail(QStringLiteral("cannot write %1").arg(out));
  return 0;
}

// Draws every image twice, on the app's dark blue and on white, enlarged up to 3x so that small icons can
// be judged, with its name and pixel size below.
int renderSheet(const QString& out, const QStringList& inputs) {
  constexpr int kHalf = 150;
  constexpr int kLabel = 24;
  constexpr int kColumns = 4;
  const int rows = (int(inputs.size()) + kColumns - 1) / kColumns;
  QImage sheet(kColumns * 2 * kHalf, rows * (kHalf + kLabel), QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0x10, 0x16, 0x2c));
  QPainter painter(&sheet);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  QFont font = painter.font();
  font.setPixelSize(12);
  painter.setFont(font);
  for (int i = 0; i < inputs.size(); ++i) {
    const QImage image(inputs[i]);
    if (image.isNull()) return fail(QStringLiteral("cannot read %1").arg(inputs[i]));
    const QPoint origin((i % kColumns) * 2 * kHalf, (i / kColumns) * (kHalf + kLabel));
    const QColor backgrounds[] = {QColor(0x18, 0x22, 0x41), QColor(0xFF, 0xFF, 0xFF)};
    for (int side = 0; side < 2; ++side) {
      const QRect art(origin + QPoint(side * kHalf + 3, 3), QSize(kHalf - 6, kHalf - 6));
      painter.fillRect(art, backgrounds[side]);
      const QSize shown =
          image.size().scaled(art.size() - QSize(10, 10), Qt::KeepAspectRatio).boundedTo(image.size() * 3);
      painter.drawImage(QRect(art.center() - QPoint(shown.width() / 2, shown.height() / 2), shown), image);
    }
    painter.setPen(QColor(0xC8, 0xD0, 0xF0));
    painter.drawText(QRect(origin + QPoint(0, kHalf), QSize(2 * kHalf, kLabel)), Qt::AlignCenter,
                     QStringLiteral("%1  %2x%3")
                         .arg(QFileInfo(inputs[i]).completeBaseName())
                         .arg(image.width())
                         .arg(image.height()));
  }
  painter.end();
  if (!sheet.save(out, "PNG")) return fail(QStringLiteral("cannot write %1").arg(out));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (args.size() >= 2 && args[0] == QLatin1String("--sheet")) {
    // The sheet draws text, which needs the GUI application; a build step has no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return renderSheet(args[1], args.mid(2));
  }

  // Rendering shapes to an image needs no application object and no platform plug-in.
  qInstallMessageHandler(messageHandler);
  double scale = 2.0;
  const int scaleAt = int(args.indexOf(QStringLiteral("--scale")));
  if (scaleAt >= 0) {
    bool ok = false;
    scale = scaleAt + 1 < args.size() ? args[scaleAt + 1].toDouble(&ok) : 0;
    if (!ok || scale <= 0) return fail(QStringLiteral("bad --scale"));
    args.remove(scaleAt, 2);
  }
  if (args.size() != 2) {
    return fail(
        QStringLiteral("usage: svg2png <in.svg> <out.png> [--scale N] | --sheet <out.png> <in.png>..."));
  }
  return renderSvg(args[0], args[1], scale);
}
