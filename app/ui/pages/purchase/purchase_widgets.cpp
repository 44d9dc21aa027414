#include "ui/pages/purchase/purchase_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/utils/assets.h"
#include "ui/pages/purchase/link_label.h"
#include "ui/pages/purchase/qr_code_widget.h"
#include "ui/toolkit/theme.h"
#include "ui/widget/border_radius.h"
#include "ui/widget/pixel_font.h"

using namespace PurchaseColors;

namespace {
using Theme::argb;

bool nonEmpty(const std::optional<QString>& text) {
  return text && !text->isEmpty();
}

InkColors cardInk() {
  InkColors colors = InkColors::defaults();
  colors.splash = argb(0x1F000000);
  colors.highlight = argb(0x1F000000);
  return colors;
}

// Rows of the member-rights table: label, then each level's cell ("" + yes/no mark, or a text).
struct RightsCell {
  bool mark;
  bool yes;
  const char* text;
};
struct RightsRow {
  const char* label;
  RightsCell full;
  RightsCell video;
};
constexpr RightsCell yes{true, true, ""};
constexpr RightsCell no{true, false, ""};
constexpr RightsCell text(const char* t) {
  return {false, false, t};
}
const RightsRow kRightsRows[] = {
    {"全平台支持", yes, yes},
    {"多种流媒体服务访问解锁", yes, yes},
    {"全球跨境专线骨干网络", yes, no},
    {"多运营商优化连接", yes, no},
    {"同时在线设备数", text("2个设备"), text("2个设备")},
    {"游戏加速", text("游戏专线"), no},
    {"影音加速", text("极速4K"), text("极速4K")},
    {"全局模式", yes, no},
};
constexpr quint32 kDefaultText = 0xDD000000;
}  // namespace

QString offerPrice(const PayItemEntity& item) {
  return nonEmpty(item.promoteRmbPrice) ? *item.promoteRmbPrice : item.rmbPrice.value_or(QString());
}

// --- PurchaseItemWidget ---

PurchaseItemWidget::PurchaseItemWidget(const PayItemEntity& item, std::function<void()> onTap,
                                       QWidget* parent)
    : InkWell(
          [this, onTap = std::move(onTap)] {
            if (!_disabled && onTap) onTap();
          },
          cardInk(), parent),
      _item(item),
      _disabled(item.forbidden == 1) {
  setObjectName(QStringLiteral("purchaseItem"));
  setInkShape(BorderRadius::all(6));
  // A card that cannot be bought shows no ink either.
  if (_disabled) setEnabled(false);
}

void PurchaseItemWidget::setItem(const PayItemEntity& item) {
  _item = item;
  update();
}

void PurchaseItemWidget::setSelect(bool selected) {
  _selected = selected;
  update();
}

void PurchaseItemWidget::paintEvent(QPaintEvent* event) {
  InkWell::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 6, 6);
  p.setClipPath(clip);

  const bool level1 = _item.vipLevel == 1;
  const QColor border = argb(_disabled ? grey : level1 ? gold : purple);
  p.setPen(QPen(border, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);

  // The centred column: duration, price, struck normal price, bonus badge.
  const QFont durationFont = pixelFont(this, 14, true);
  const QFont priceFont = pixelFont(this, 16, true);
  const QFont strikeFont = pixelFont(this, 12);
  const bool promoted = nonEmpty(_item.promoteRmbPrice);
  const bool badge = nonEmpty(_item.giveDayDesc);
  const int durationH = QFontMetrics(durationFont).height();
  const int priceH = QFontMetrics(priceFont).height();
  const int strikeH = QFontMetrics(strikeFont).height();
  int total = durationH + priceH;
  if (promoted) total += 2 + strikeH;
  if (badge) total += 5 + 20;
  int y = (height() - total) / 2;

  p.setFont(durationFont);
  p.setPen(_disabled ? argb(grey) : Qt::white);
  p.drawText(QRect(0, y, width(), durationH), Qt::AlignCenter, _item.validDayDesc.value_or(QString()));
  y += durationH;

  p.setFont(priceFont);
  p.setPen(argb(_disabled ? grey : level1 ? gold : 0xFFFFFFFF));
  p.drawText(QRect(0, y, width(), priceH), Qt::AlignCenter, QStringLiteral("RMB ") + offerPrice(_item));
  y += priceH;

  if (promoted) {
    y += 2;
    const QString normal = QStringLiteral("RMB ") + _item.rmbPrice.value_or(QString());
    p.setFont(strikeFont);
    p.setPen(argb(strikePrice));
    const QRect line(0, y, width(), strikeH);
    p.drawText(line, Qt::AlignCenter, normal);
    const int w = QFontMetrics(strikeFont).horizontalAdvance(normal);
    const qreal mid = y + strikeH / 2.0;
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(QPointF((width() - w) / 2.0, mid), QPointF((width() + w) / 2.0, mid));
    y += strikeH;
  }

  if (badge) {
    y += 5;
    const QRectF box((width() - 68) / 2.0, y, 68, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(argb(_disabled ? lightGrey : level1 ? sand : blue));
    p.drawRoundedRect(box, 2, 2);
    p.setFont(pixelFont(this, 10));
    p.setPen(argb(level1 ? navy : 0xFFFFFFFF));
    p.drawText(box, Qt::AlignCenter, *_item.giveDayDesc);
  }

  if (nonEmpty(_item.itemDesc)) {
    const QRectF tag(0, 0, 55, 17);
    p.setPen(Qt::NoPen);
    p.setBrush(argb(_disabled ? lightGrey : sand));
    p.drawPath(BorderRadius{7, 0, 7, 0}.toPath(tag));
    const QFont tagFont = pixelFont(this, 10);
    p.setFont(tagFont);
    p.setPen(argb(navy));
    p.drawText(tag, Qt::AlignCenter,
               QFontMetrics(tagFont).elidedText(*_item.itemDesc, Qt::ElideRight, int(tag.width())));
  }

  if (_selected) {
    const QPixmap mark = assetPixmap(QStringLiteral("assets/images/ic_select_item.png"));
    const QSizeF s = mark.deviceIndependentSize();
    p.drawPixmap(QPointF(width() - 1 - s.width(), height() - 1 - s.height()), mark);
  }
}

// --- PaySheet ---

PaySheet::PaySheet(const QList<PayTypeEntity>& payTypes, QWidget* parent)
    : QWidget(parent), _payTypes(payTypes) {
  setObjectName(QStringLiteral("paySheet"));
  setFixedHeight((int(_payTypes.size()) + 1) * 50);
  setCursor(Qt::PointingHandCursor);
}

QSize PaySheet::sizeHint() const {
  return {400, (int(_payTypes.size()) + 1) * 50};
}

QRect PaySheet::panelRect() const {
  return QRect(kSideMargin, 0, qMax(0, width() - 2 * kSideMargin), height());
}

QRectF PaySheet::cancelRowRect() const {
  const QRect panel = panelRect();
  return QRectF(panel.x(), panel.bottom() + 1 - kRowHeight, panel.width(), kRowHeight);
}

QRectF PaySheet::channelRowRect(int index) const {
  // Rows and their 0.5-high lines stack upwards from the cancel row.
  const int fromBottom = int(_payTypes.size()) - index;  // 1 for the last channel
  const qreal bottom = cancelRowRect().top() - 0.5 - (fromBottom - 1) * (kRowHeight + 0.5);
  return QRectF(panelRect().x(), bottom - kRowHeight, panelRect().width(), kRowHeight);
}

int PaySheet::rowAt(const QPointF& point) const {
  if (cancelRowRect().contains(point)) return -1;
  for (int i = 0; i < _payTypes.size(); ++i)
    if (channelRowRect(i).contains(point)) return i;
  return -2;
}

void PaySheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(panelRect()), 5, 5);

  const QFont rowFont = pixelFont(this, 14);
  const QFontMetrics metrics(rowFont);
  p.setFont(rowFont);
  const QPixmap icon = assetPixmap(QStringLiteral("assets/images/ic_alipay.png"));
  const QSizeF iconSize = icon.deviceIndependentSize();
  for (int i = 0; i < _payTypes.size(); ++i) {
    const QRectF row = channelRowRect(i);
    const QString name = _payTypes[i].merchantName.value_or(QString());
    const qreal contentW = iconSize.width() + 20 + metrics.horizontalAdvance(name);
    const qreal x = row.x() + (row.width() - contentW) / 2.0;
    p.drawPixmap(QPointF(x, row.y() + (row.height() - iconSize.height()) / 2.0), icon);
    p.setPen(argb(ink));
    p.drawText(QRectF(x + iconSize.width() + 20, row.y(), metrics.horizontalAdvance(name) + 1, row.height()),
               Qt::AlignLeft | Qt::AlignVCenter, name);
    p.fillRect(QRectF(row.x(), row.bottom(), row.width(), 0.5), argb(0xFFE9EAEB));
  }
  p.setPen(argb(ink));
  p.drawText(cancelRowRect(), Qt::AlignCenter, QStringLiteral("取消"));
}

void PaySheet::mousePressEvent(QMouseEvent* event) {
  _pressedRow = event->button() == Qt::LeftButton ? rowAt(event->position()) : -2;
  event->accept();
}

void PaySheet::mouseReleaseEvent(QMouseEvent* event) {
  const int row = rowAt(event->position());
  const bool tap = event->button() == Qt::LeftButton && row != -2 && row == _pressedRow;
  _pressedRow = -2;
  event->accept();
  if (!tap) return;
  if (row == -1)
    Q_EMIT cancelTapped();
  else
    Q_EMIT channelTapped(row);
}

// --- CloseCross ---

CloseCross::CloseCross(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("closeCross"));
  setFixedSize(16 + 20 + 16, 20);
  setCursor(Qt::PointingHandCursor);
}

void CloseCross::paintCross(QPainter& p, const QRectF& box) {
  // The standard close glyph: two strokes over the middle 7/12 of the box.
  const qreal inset = box.width() * 5.0 / 24.0;
  const QRectF x = box.adjusted(inset, inset, -inset, -inset);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(argb(closeIcon), box.width() / 12.0, Qt::SolidLine, Qt::SquareCap));
  p.drawLine(x.topLeft(), x.bottomRight());
  p.drawLine(x.topRight(), x.bottomLeft());
  p.restore();
}

void CloseCross::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintCross(p, QRectF(16, (height() - 20) / 2.0, 20, 20));
}

void CloseCross::mousePressEvent(QMouseEvent* event) {
  _tap.press(event);
}

void CloseCross::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = _tap.release(this, event);
  event->accept();
  if (tap) Q_EMIT tapped();
}

// --- QrPaymentDialog ---

QrPaymentDialog::QrPaymentDialog(const QString& title, const QString& price, const QString& payContent,
                                 QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("qrPaymentDialog"));
  setFixedSize(300, 300);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(15);

  // Title row in parts 1 : 3 : 1; the cross sits at the right of the last part.
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(0);
  titleRow->addStretch(1);
  auto* titleLabel = new QLabel(title, this);
  titleLabel->setObjectName(QStringLiteral("qrTitle"));
  titleLabel->setStyleSheet(labelStyle(ink, 18, true));
  titleLabel->setAlignment(Qt::AlignCenter);
  titleLabel->setWordWrap(true);
  titleRow->addWidget(titleLabel, 3);
  auto* crossSlot = new QWidget(this);
  auto* crossLayout = new QHBoxLayout(crossSlot);
  crossLayout->setContentsMargins(0, 0, 0, 0);
  auto* cross = new CloseCross(crossSlot);
  crossLayout->addWidget(cross, 0, Qt::AlignRight | Qt::AlignVCenter);
  titleRow->addWidget(crossSlot, 1);
  column->addLayout(titleRow);
  _close = cross;
  connect(cross, &CloseCross::tapped, this, &QrPaymentDialog::closeTapped);

  auto* priceLabel = new QLabel(QStringLiteral("￥") + price, this);
  priceLabel->setObjectName(QStringLiteral("qrPrice"));
  priceLabel->setStyleSheet(labelStyle(ink, 16, true));
  column->addWidget(priceLabel, 0, Qt::AlignHCenter);

  _qr = new QrCodeWidget(payContent, this);
  _qr->setFixedSize(200, 200);
  column->addWidget(_qr, 0, Qt::AlignHCenter);

  auto* hint = new QLabel(QStringLiteral("支付宝扫码支付"), this);
  hint->setStyleSheet(labelStyle(ink, 16, true));
  column->addWidget(hint, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

void QrPaymentDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(rect()), 15, 15);
}

// --- MemberRightsSheet ---

MemberRightsSheet::MemberRightsSheet(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("memberRightsSheet"));
  setFixedHeight(kHeight);
}

int MemberRightsSheet::titleRowHeight() const {
  QFont f = font();
  f.setPixelSize(18);
  return qMax(20, QFontMetrics(f).height());
}

QRect MemberRightsSheet::closeRect() const {
  return QRect(width() - 16 - 20 - 16, 17, 16 + 20 + 16, titleRowHeight());
}

void MemberRightsSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.fillRect(rect(), Qt::white);

  int y = 17;
  const int titleH = titleRowHeight();
  const int third = width() / 3;
  QFont titleFont = font();
  titleFont.setPixelSize(18);
  p.setFont(titleFont);
  p.setPen(argb(purple));
  p.drawText(QRect(third, y, third, titleH), Qt::AlignCenter, QStringLiteral("权益对比"));
  CloseCross::paintCross(p, QRectF(width() - 16 - 20, y + (titleH - 20) / 2.0, 20, 20));
  y += titleH;

  // Cells of 3 : 2 : 2 after an 18-wide left padding.
  const qreal unit = (width() - 18) / 7.0;
  const qreal cellX[3] = {18, 18 + 3 * unit, 18 + 5 * unit};
  QFont defaultFont = font();
  defaultFont.setPixelSize(14);
  QFont labelFont = font();
  labelFont.setPixelSize(11);

  p.setFont(defaultFont);
  p.setPen(argb(kDefaultText));
  const char* headers[3] = {"特权", "游戏+影音会员", "影音会员"};
  for (int c = 0; c < 3; ++c)
    p.drawText(QRectF(cellX[c], y + 5, (c == 0 ? 3 : 2) * unit, 45), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8(headers[c]));
  y += 50;

  const QPixmap yesMark = assetPixmap(QStringLiteral("assets/images/ic_support.png"));
  const QPixmap noMark = assetPixmap(QStringLiteral("assets/images/ic_unsupport.png"));
  const int rows = int(std::size(kRightsRows));
  for (int r = 0; r < rows; ++r) {
    const int rowH = r == rows - 1 ? qMax(0, height() - y) : 41;
    const QRectF row(0, y, width(), rowH);
    if (r % 2 == 0) p.fillRect(row, argb(0xFFFAFAFF));
    p.setFont(labelFont);
    p.setPen(argb(kDefaultText));
    p.drawText(QRectF(cellX[0], y, 3 * unit, rowH), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8(kRightsRows[r].label));
    const RightsCell* cells[2] = {&kRightsRows[r].full, &kRightsRows[r].video};
    for (int c = 0; c < 2; ++c) {
      const qreal x = cellX[c + 1];
      if (cells[c]->mark) {
        const QPixmap& mark = cells[c]->yes ? yesMark : noMark;
        const QSizeF s = mark.deviceIndependentSize();
        p.drawPixmap(QPointF(x + 5, y + (rowH - s.height()) / 2.0), mark);
      } else {
        p.setFont(defaultFont);
        p.drawText(QRectF(x, y, 2 * unit, rowH), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8(cells[c]->text));
      }
    }
    y += rowH;
  }
}

void MemberRightsSheet::mousePressEvent(QMouseEvent* event) {
  _closePressed = event->button() == Qt::LeftButton && closeRect().contains(event->position().toPoint());
  event->accept();
}

void MemberRightsSheet::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = _closePressed && closeRect().contains(event->position().toPoint());
  _closePressed = false;
  event->accept();
  if (tap) Q_EMIT closeTapped();
}
