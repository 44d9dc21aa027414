#include "ui/widget/expansion_tile_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "core/utils/assets.h"
#include "ui/widget/ink_well.h"
#include "ui/widget/page_storage.h"

namespace {

constexpr int kDividerSlot = 1;  // room kept for the 0.5-high divider line
constexpr qreal kDividerHeight = 0.5;
constexpr int kHeaderPaddingLeft = 10;
constexpr int kHeaderPaddingRight = 14;
const char* const kArrowAsset = "assets/images/ic_expand_arrows.png";

QMargins roundMargins(const QMarginsF& m) {
  return {qRound(m.left()), qRound(m.top()), qRound(m.right()), qRound(m.bottom())};
}

}  // namespace

// The header row: the whole width is one tap area with the standard ink and a square outline.
class ExpansionTileCard::Header : public InkWell {
 public:
  Header(std::function<void()> onTap, QWidget* parent)
      : InkWell(std::move(onTap), InkColors::defaults(), parent) {
    setInkShape(BorderRadius::zero());
  }
};

// The arrow image, turned about its centre by a share of a full turn.
class ExpansionTileCard::Arrow : public QWidget {
 public:
  explicit Arrow(QWidget* parent) : QWidget(parent), _pixmap(assetPixmap(QString::fromLatin1(kArrowAsset))) {
    setObjectName(QStringLiteral("expansionArrow"));
    const QSize size = _pixmap.isNull() ? QSize(12, 12) : _pixmap.deviceIndependentSize().toSize();
    setFixedSize(size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setTurns(qreal turns) {
    if (turns == _turns) return;
    _turns = turns;
    update();
  }
  qreal turns() const { return _turns; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (_pixmap.isNull()) return;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.rotate(_turns * 360.0);
    painter.translate(-centre);
    painter.drawPixmap(QPointF(0, 0), _pixmap);
  }

 private:
  QPixmap _pixmap;
  qreal _turns = 0;
};

ExpansionTileCard::ExpansionTileCard(ExpansionTileCardOptions options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)), _controller(new QVariantAnimation(this)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  _header = new Header([this] { toggleExpansion(); }, this);
  _header->setObjectName(QStringLiteral("expansionHeader"));
  _header->setFixedHeight(kHeaderHeight);
  auto* row = new QHBoxLayout(_header);
  row->setContentsMargins(kHeaderPaddingLeft, 0, kHeaderPaddingRight, 0);
  row->setSpacing(0);
  if (_options.leadingWidget) row->addWidget(_options.leadingWidget, 0, Qt::AlignVCenter);
  if (_options.titleWidget) {
    row->addWidget(_options.titleWidget, 1);
  } else {
    row->addStretch(1);
  }
  _arrow = new Arrow(_header);
  row->addWidget(_arrow, 0, Qt::AlignVCenter);

  // The body slot clips the body to the animated share of its height; the body stays centred in it.
  _bodySlot = new QWidget(this);
  _bodySlot->setObjectName(QStringLiteral("expansionBodySlot"));
  _body = new QWidget(_bodySlot);
  _body->setObjectName(QStringLiteral("expansionBody"));
  auto* column = new QVBoxLayout(_body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (QWidget* child : std::as_const(_options.bodyChildren)) {
    if (child) column->addWidget(child);
  }

  _controller->setObjectName(QStringLiteral("expansionController"));
  connect(_controller, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { onTick(v.toReal()); });
  connect(_controller, &QVariantAnimation::finished, this, [this] {
    // Once folded away, the body leaves the card.
    if (isClosed()) relayout();
  });

  if (_options.pageStorage && !_options.storageKey.isEmpty()) {
    const QVariant stored = _options.pageStorage->readState(_options.storageKey);
    _expanded = stored.typeId() == QMetaType::Bool ? stored.toBool() : _options.startsExpanded;
  } else {
    _expanded = _options.startsExpanded;
  }
  // An expanded start shows the body at once, without an opening animation.
  _value = _expanded ? 1.0 : 0.0;
  _arrow->setTurns(iconTurns());
  relayout();
}

ExpansionTileCard::~ExpansionTileCard() = default;

void ExpansionTileCard::toggleExpansion() {
  _setExpansion(!_expanded);
}

void ExpansionTileCard::_setExpansion(bool expand) {
  if (expand == _expanded) return;
  _expanded = expand;
  runController(_expanded ? 1.0 : 0.0);
  if (_options.pageStorage && !_options.storageKey.isEmpty()) {
    _options.pageStorage->writeState(_options.storageKey, _expanded);
  }
  if (_options.onExpandChanged) {
    auto callback = _options.onExpandChanged;
    callback(_expanded);
  }
}

void ExpansionTileCard::runController(qreal target) {
  // Like a reversible controller: from wherever it is, at the speed of a full run.
  _controller->stop();
  const auto full = _options.animationDuration.count();
  const int remaining = int(std::lround(std::abs(target - _value) * double(full)));
  if (remaining <= 0) {
    onTick(target);
    relayout();
    return;
  }
  _controller->setStartValue(_value);
  _controller->setEndValue(target);
  _controller->setDuration(remaining);
  _controller->start();
}

void ExpansionTileCard::onTick(qreal value) {
  _value = value;
  _arrow->setTurns(iconTurns());
  relayout();
  update();
}

bool ExpansionTileCard::isClosed() const {
  return !_expanded && _value <= 0.0;
}

qreal ExpansionTileCard::heightFactor() const {
  return _options.heightCurve.valueForProgress(_value);
}

qreal ExpansionTileCard::iconTurns() const {
  return 0.5 * _options.arrowCurve.valueForProgress(_value);
}

qreal ExpansionTileCard::elevation() const {
  return Lerp::number(_options.collapsedElevation, _options.expandedElevation,
                      _options.elevationCurve.valueForProgress(_value));
}

QColor ExpansionTileCard::materialColor() const {
  return Lerp::color(_options.collapsedColor, _options.expandedColor,
                     _options.colorCurve.valueForProgress(_value));
}

QMarginsF ExpansionTileCard::padding() const {
  return Lerp::margins(_options.collapsedPadding, _options.expandedPadding,
                       _options.paddingCurve.valueForProgress(_value));
}

int ExpansionTileCard::bodyNaturalHeight(int width) const {
  if (_body->hasHeightForWidth()) return _body->heightForWidth(width);
  return _body->sizeHint().height();
}

int ExpansionTileCard::heightFor(int width) const {
  const QMargins pad = roundMargins(padding());
  const int inner = qMax(0, width - pad.left() - pad.right());
  const int body = isClosed() ? 0 : qRound(bodyNaturalHeight(inner) * heightFactor());
  return pad.top() + kHeaderHeight + kDividerSlot + body + pad.bottom();
}

QSize ExpansionTileCard::sizeHint() const {
  const QMargins pad = roundMargins(padding());
  const int inner = qMax(_header->sizeHint().width(), _body->sizeHint().width());
  const int width = inner + pad.left() + pad.right();
  return {width, heightFor(width)};
}

QSize ExpansionTileCard::minimumSizeHint() const {
  const QMargins pad = roundMargins(padding());
  const int width = _header->minimumSizeHint().width() + pad.left() + pad.right();
  return {width, heightFor(width)};
}

int ExpansionTileCard::heightForWidth(int width) const {
  return heightFor(width);
}

QRectF ExpansionTileCard::surfaceRect() const {
  return QRectF(rect()).marginsRemoved(padding());
}

void ExpansionTileCard::relayout() {
  const QRect surface = rect().marginsRemoved(roundMargins(padding()));
  _header->setGeometry(surface.x(), surface.y(), surface.width(), kHeaderHeight);
  const bool closed = isClosed();
  const int natural = bodyNaturalHeight(surface.width());
  const int slot = closed ? 0 : qRound(natural * heightFactor());
  _bodySlot->setGeometry(surface.x(), surface.y() + kHeaderHeight + kDividerSlot, surface.width(), slot);
  _body->setGeometry(0, (slot - natural) / 2, surface.width(), natural);
  _body->setVisible(!closed);
  if (height() != heightFor(width())) updateGeometry();
}

void ExpansionTileCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void ExpansionTileCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF surface = surfaceRect();
  const qreal depth = elevation();
  if (depth > 0 && _options.shadowColor.alpha() > 0) {
    // A soft shadow below the card: a few widening layers, fainter outwards.
    const int layers = qMax(1, int(std::ceil(depth)));
    for (int i = layers; i >= 1; --i) {
      QColor shade = _options.shadowColor;
      shade.setAlphaF(float(shade.alphaF() * 0.5 / layers));
      const QRectF spread =
          surface.adjusted(-i * 0.5, -i * 0.25, i * 0.5, i * 0.75).translated(0, depth * 0.5);
      painter.fillPath(_options.cornerRadius.toPath(spread), shade);
    }
  }
  painter.fillPath(_options.cornerRadius.toPath(surface), materialColor());
  painter.fillRect(QRectF(surface.left(), surface.top() + kHeaderHeight, surface.width(), kDividerHeight),
                   QColor::fromRgba(kDividerColor));
}
