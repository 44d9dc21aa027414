#include "ui/pages/home/home_widgets.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "core/utils/assets.h"
#include "core/utils/ui_stall_trace.h"
#include "ui/toolkit/theme.h"
#include "ui/widget/pixel_font.h"

namespace {
using Theme::argb;

// A press and a release inside the widget count as a tap.
bool tapEnds(QWidget* widget, QMouseEvent* event, bool& pressed) {
  const bool wasPressed = pressed;
  pressed = false;
  return wasPressed && event->button() == Qt::LeftButton &&
         widget->rect().contains(event->position().toPoint());
}

constexpr quint32 kBoxColor = 0xFF2E3B67;
constexpr int kBoxRadius = 22;
}  // namespace

// --- DurationBoxes ---

DurationBoxes::DurationBoxes(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("durationBoxes"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DurationBoxes::setText(const QString& text) {
  _text = text;
  updateGeometry();
  update();
}

QSize DurationBoxes::sizeHint() const {
  const int n = int(_text.size());
  return {n == 0 ? 0 : n * kBox + (n - 1) * kGap, kBox};
}

void DurationBoxes::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(pixelFont(this, 18));
  int right = width();
  for (const QChar c : _text) {
    const QRect box(right - kBox, 0, kBox, kBox);
    p.fillRect(box, argb(0xFF323D64));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, QString(c));
    right -= kBox + kGap;
  }
}

// --- HomeBarBox ---

HomeBarBox::HomeBarBox(Style style, QWidget* parent) : QWidget(parent), _style(std::move(style)) {
  setFixedHeight(40);
  setCursor(Qt::PointingHandCursor);
}

void HomeBarBox::setText(const QString& text) {
  _text = text;
  update();
}

void HomeBarBox::paintEvent(QPaintEvent*) {
  if (width() <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath shape;
  const qreal radius = qMin<qreal>(kBoxRadius, height() / 2.0);
  shape.addRoundedRect(QRectF(rect()), radius, radius);
  p.setClipPath(shape);
  p.fillPath(shape, argb(kBoxColor));

  int x = _style.leadingGap;
  if (!_style.iconAsset.isEmpty()) {
    const QPixmap icon = assetPixmap(_style.iconAsset);
    const QSizeF s = icon.deviceIndependentSize();
    p.drawPixmap(QPointF(x, (height() - s.height()) / 2.0), icon);
    x += int(s.width()) + _style.iconGap;
  }
  const QPixmap arrow = assetPixmap(QStringLiteral("assets/images/ic_arrows.png"));
  const QSizeF arrowSize = arrow.deviceIndependentSize();
  const qreal arrowX = width() - _style.trailingGap - arrowSize.width();
  p.drawPixmap(QPointF(arrowX, (height() - arrowSize.height()) / 2.0), arrow);

  const QFont font = pixelFont(this, 13);
  p.setFont(font);
  p.setPen(Qt::white);
  const int textWidth = qMax(0, int(arrowX) - x);
  const QString shown = QFontMetrics(font).elidedText(_text, Qt::ElideRight, textWidth);
  p.drawText(QRect(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void HomeBarBox::mousePressEvent(QMouseEvent* event) {
  _pressed = event->button() == Qt::LeftButton;
  event->accept();
}

void HomeBarBox::mouseReleaseEvent(QMouseEvent* event) {
  if (tapEnds(this, event, _pressed) && width() > 0) Q_EMIT clicked();
  event->accept();
}

// --- ConnectCircle ---

ConnectCircle::ConnectCircle(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("connectCircle"));
  setFixedSize(kDiameter, kDiameter);
  setCursor(Qt::PointingHandCursor);
  // Measurements only (ZARVO_STALL_TRACE=1): where to click, and the stall from the click to "已连接".
  UiStallTrace::reportTarget(this, QStringLiteral("connect"));
}

void ConnectCircle::setState(bool connected, int countdown) {
  if (connected && !_connected) UiStallTrace::end(QStringLiteral("connect"));
  _connected = connected;
  _countdown = countdown;
  update();
}

void ConnectCircle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, argb(_connected ? 0xFF7219F8 : 0xFFFB5555));
  gradient.setColorAt(1, argb(_connected ? 0xFF4A67FF : 0xFFF55051));
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawEllipse(rect());

  p.setPen(Qt::white);
  if (_countdown != 0) {
    p.setFont(pixelFont(this, 60, true));
    p.drawText(rect(), Qt::AlignCenter, QString::number(_countdown));
    return;
  }
  // Column centred in the circle: 10 gap, image, 10 gap, text.
  const QPixmap image = assetPixmap(_connected ? QStringLiteral("assets/images/ic_connected.png")
                                               : QStringLiteral("assets/images/ic_disconnect.png"));
  const QSizeF imageSize = image.deviceIndependentSize();
  const QFont font = pixelFont(this, 13);
  const QFontMetrics metrics(font);
  const int textHeight = metrics.height();
  // Whole pixels: text on a fractional baseline renders blurred.
  const int imageHeight = qRound(imageSize.height());
  const int top = (height() - (10 + imageHeight + 10 + textHeight)) / 2;
  p.drawPixmap(QPointF((width() - imageSize.width()) / 2.0, top + 10), image);
  p.setFont(font);
  p.drawText(QRect(0, top + 10 + imageHeight + 10, width(), textHeight), Qt::AlignHCenter | Qt::AlignTop,
             _connected ? QStringLiteral("已连接") : QStringLiteral("点击加速"));
}

void ConnectCircle::mousePressEvent(QMouseEvent* event) {
  // Only the circle itself is the tap target, not the corners of its square.
  const QPointF d = event->position() - QPointF(width() / 2.0, height() / 2.0);
  _pressed =
      event->button() == Qt::LeftButton && d.x() * d.x() + d.y() * d.y() <= (width() / 2.0) * (width() / 2.0);
  event->accept();
}

void ConnectCircle::mouseReleaseEvent(QMouseEvent* event) {
  if (tapEnds(this, event, _pressed)) {
    if (!_connected) UiStallTrace::begin(QStringLiteral("connect"));
    Q_EMIT clicked();
  }
  event->accept();
}

// --- HomeContent ---

HomeContent::HomeContent(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("homeContent"));
}

void HomeContent::paintEvent(QPaintEvent*) {
  const QPixmap bg = assetPixmap(QStringLiteral("assets/images/img_home_bg.png"));
  if (bg.isNull() || width() <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF s = bg.deviceIndependentSize();
  const qreal h = s.height() * width() / s.width();
  p.drawPixmap(QRectF(0, (height() - h) / 2.0, width(), h), bg, QRectF(bg.rect()));
}
