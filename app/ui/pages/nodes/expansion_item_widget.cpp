#include "ui/pages/nodes/expansion_item_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

#include "core/utils/assets.h"
#include "ui/toolkit/theme.h"

namespace {
constexpr int kLeftGap = 15;
constexpr int kTagGap = 8;
constexpr int kStatusGap = 15;
constexpr int kLatencySlot = 40;
constexpr int kSelectGap = 20;
constexpr int kSelectSize = 17;
constexpr int kRightGap = 13;
constexpr int kSpinnerSize = 20;
const QString kIdle = QStringLiteral("空闲");

QFont pixelFont(const QFont& base, int size) {
  QFont f = base;
  f.setPixelSize(size);
  return f;
}
}  // namespace

ExpansionItemWidget::ExpansionItemWidget(const NodeInfoEntity& node, bool isSelected, QWidget* parent)
    : QWidget(parent), _node(node), _isSelected(isSelected), _spinner(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("nodeRow"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  _spinner->setStartValue(0.0);
  _spinner->setEndValue(1.0);
  _spinner->setDuration(1333);
  _spinner->setLoopCount(-1);
  connect(_spinner, &QVariantAnimation::valueChanged, this, [this] { update(); });
  recompute();
}

void ExpansionItemWidget::ping(bool selected, bool isPinging) {
  _isSelected = selected;
  _isPinging = isPinging;
  if (_isPinging) {
    if (_spinner->state() != QAbstractAnimation::Running) _spinner->start();
  } else {
    _spinner->stop();
  }
  recompute();
  update();
}

void ExpansionItemWidget::setNode(const NodeInfoEntity& node) {
  _node = node;
  recompute();
  update();
}

void ExpansionItemWidget::recompute() {
  _statusText = statusTextFor(_node.nodeStatus);
  _mill = shownMill(_node.mill);
  setToolTip(displayName(_node));
}

QString ExpansionItemWidget::latencyText() const {
  return _mill > 0 ? QString::number(_mill) + QStringLiteral("ms") : QStringLiteral("-");
}

QString ExpansionItemWidget::displayName(const NodeInfoEntity& node) {
  QString name = node.nodeName.value_or(QString());
  const QString video = QStringLiteral("影音");
  if (node.nodeType == 1 && name.contains(video)) {
    const QStringList parts = name.split(video);
    if (parts.size() >= 2) name = QStringLiteral("游戏") + parts.at(1);
  }
  return name;
}

QString ExpansionItemWidget::statusTextFor(const std::optional<qint64>& nodeStatus) {
  if (nodeStatus == 1) return QStringLiteral("繁忙");
  if (nodeStatus == 2) return QStringLiteral("火爆");
  return kIdle;
}

int ExpansionItemWidget::shownMill(const std::optional<qint64>& mill) {
  const qint64 value = mill.value_or(0);
  if (value <= 0) return int(value);
  return int(std::trunc(double(value) * 0.8));
}

void ExpansionItemWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
  p.fillRect(rect(), Theme::argb(0xFF222B4B));
  const int h = height();

  int x = kLeftGap;
  const QPixmap tag = assetPixmap(QStringLiteral("assets/images/ic_node_tag.png"));
  if (!tag.isNull()) {
    const QSize s = tag.deviceIndependentSize().toSize();
    p.drawPixmap(QRect(QPoint(x, (h - s.height()) / 2), s), tag);
    x += s.width();
  }
  x += kTagGap;

  // From the right edge: gap, selection mark, gap, latency slot, gap, load text.
  int right = width() - kRightGap;
  const QRect selectRect(right - kSelectSize, (h - kSelectSize) / 2, kSelectSize, kSelectSize);
  right = selectRect.left() - kSelectGap;
  const QRect slot(right - kLatencySlot, 0, kLatencySlot, h);
  right = slot.left() - kStatusGap;

  const QFont font12 = pixelFont(font(), 12);
  p.setFont(font12);
  const QFontMetrics fm(font12);
  const int statusWidth = fm.horizontalAdvance(_statusText);
  const QRect statusRect(right - statusWidth, 0, statusWidth, h);
  p.setPen(_statusText == kIdle ? Theme::argb(0xFF16E729) : Theme::argb(0xFFFF6D6E));
  p.drawText(statusRect, Qt::AlignVCenter | Qt::AlignLeft, _statusText);

  const QRect nameRect(x, 0, qMax(0, statusRect.left() - x), h);
  p.setPen(Theme::argb(0xFFF6DCA9));
  p.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
             fm.elidedText(displayName(_node), Qt::ElideRight, nameRect.width()));

  if (_isPinging) {
    // An endless spinner: a blue track with an orange arc that turns and breathes.
    const QRectF circle = QRectF(slot.center().x() - kSpinnerSize / 2.0 + 1, (h - kSpinnerSize) / 2.0 + 1,
                                 kSpinnerSize - 2, kSpinnerSize - 2);
    const qreal t = _spinner->currentValue().toReal();
    p.setPen(QPen(Theme::argb(0xFF2196F3), 2));
    p.drawEllipse(circle);
    const qreal sweep = 30 + 240 * (0.5 - 0.5 * std::cos(t * 2 * M_PI));
    const qreal start = -t * 720;
    p.setPen(QPen(Theme::argb(0xFFFF9800), 2, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(circle, int(start * 16), int(-sweep * 16));
  } else {
    p.setPen(Theme::argb(0xFF91A1DC));
    p.drawText(slot, Qt::AlignCenter, latencyText());
  }

  const QPixmap mark = assetPixmap(_isSelected ? QStringLiteral("assets/images/ic_select.png")
                                               : QStringLiteral("assets/images/ic_unselect.png"));
  if (!mark.isNull()) p.drawPixmap(selectRect, mark);
}

void ExpansionItemWidget::mousePressEvent(QMouseEvent* event) {
  _tap.press(event);
}

void ExpansionItemWidget::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = _tap.release(this, event);
  if (tap && _onTap) {
    auto onTap = _onTap;  // the tap may rebuild the list around this row
    onTap();
  }
}
