#include "ui/pages/login/auth_widgets.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <limits>

#include "core/common/routes.h"
#include "core/utils/assets.h"
#include "core/utils/loading_overlay.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/theme.h"
#include "ui/widget/ripple_button.h"

namespace {
bool releasedInside(QWidget* widget, QMouseEvent* event) {
  return event->button() == Qt::LeftButton && widget->rect().contains(event->position().toPoint());
}
}  // namespace

// --- labels ---

AuthTapLabel::AuthTapLabel(const QString& text, std::function<void()> onTap, QWidget* parent)
    : QLabel(text, parent), _onTap(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
}

void AuthTapLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (releasedInside(this, event) && _onTap) _onTap();
}

void styleAuthLabel(QLabel* label, int pixelSize, QRgb color, bool bold) {
  label->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;background:transparent;%3")
                           .arg(Theme::argb(color).name(QColor::HexArgb))
                           .arg(pixelSize)
                           .arg(bold ? QStringLiteral("font-weight:bold;") : QString()));
}

QLabel* authLabel(const QString& text, int pixelSize, QRgb color, QWidget* parent, bool bold) {
  auto* label = new QLabel(text, parent);
  styleAuthLabel(label, pixelSize, color, bold);
  return label;
}

// --- top bar ---

AuthBackButton::AuthBackButton(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("backButton"));
  const QPixmap icon = assetPixmap(QStringLiteral("assets/images/ic_back.png"));
  const int iconWidth = icon.isNull() ? 24 : int(icon.deviceIndependentSize().width());
  setFixedSize(15 + iconWidth + 10, 55);
  setCursor(Qt::PointingHandCursor);
}

void AuthBackButton::paintEvent(QPaintEvent*) {
  const QPixmap icon = assetPixmap(QStringLiteral("assets/images/ic_back.png"));
  if (icon.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF size = icon.deviceIndependentSize();
  p.drawPixmap(QRectF(QPointF(15, (height() - size.height()) / 2), size), icon, QRectF(icon.rect()));
}

void AuthBackButton::mouseReleaseEvent(QMouseEvent* event) {
  if (releasedInside(this, event)) popAuthPage(this);
}

AuthTopBar::AuthTopBar(const QString& title, QWidget* parent) : QWidget(parent) {
  setFixedHeight(55);
  _row = new QHBoxLayout(this);
  _row->setContentsMargins(0, 0, 0, 0);
  _row->setSpacing(0);
  _row->addWidget(new AuthBackButton(this), 0, Qt::AlignVCenter);
  _title = authLabel(title, 16, AuthStyle::kTitle, this);
  _title->setObjectName(QStringLiteral("pageTitle"));
  _row->addWidget(_title, 0, Qt::AlignVCenter);
}

// --- input boxes ---

AuthInputBox::AuthInputBox(int height, QRgb fill, qreal radius, QWidget* parent)
    : QWidget(parent), _fill(fill), _radius(radius) {
  setFixedHeight(height);
  _row = new QHBoxLayout(this);
  _row->setContentsMargins(12, 0, 12, 0);
  _row->setSpacing(0);
}

void AuthInputBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::argb(_fill));
  p.drawRoundedRect(QRectF(rect()), _radius, _radius);
}

QLineEdit* AuthInputBox::field() const {
  for (QLineEdit* candidate : findChildren<QLineEdit*>())
    if (candidate->isVisibleTo(this) && candidate->isEnabled()) return candidate;
  return nullptr;
}

void AuthInputBox::mousePressEvent(QMouseEvent* event) {
  QLineEdit* target = field();
  // Presses reach the box when the widget under the pointer leaves them: the box itself, a row that
  // holds the field, or a control of its own that reacts on release (the selector), which keeps them.
  QWidget* under = childAt(event->position().toPoint());
  if (!target || (under && !under->isAncestorOf(target))) return QWidget::mousePressEvent(event);
  target->setFocus(Qt::MouseFocusReason);
  _pressedField = target;
  forwardToField(event);
  event->accept();
}

void AuthInputBox::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressedField) return QWidget::mouseMoveEvent(event);
  forwardToField(event);
}

void AuthInputBox::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pressedField) return QWidget::mouseReleaseEvent(event);
  forwardToField(event);
  _pressedField = nullptr;
}

void AuthInputBox::forwardToField(QMouseEvent* event) {
  QLineEdit* target = _pressedField;
  const QPointF inBox = event->position();
  const QPointF atField = target->mapFrom(this, inBox);
  const QPointF local(qBound(0.0, atField.x(), qreal(target->width() - 1)), target->height() / 2.0);
  QMouseEvent forwarded(event->type(), local, target->mapTo(window(), local),
                        event->globalPosition() + (local - atField), event->button(), event->buttons(),
                        event->modifiers(), event->pointingDevice());
  QCoreApplication::sendEvent(target, &forwarded);
}

QLineEdit* authField(const QString& hint, int pixelSize, bool obscured, QWidget* parent, QRgb textColor,
                     QRgb hintColor) {
  auto* field = new QLineEdit(parent);
  field->setPlaceholderText(hint);
  field->setFrame(false);
  field->setAttribute(Qt::WA_MacShowFocusRect, false);
  // 8226 is "•".
  field->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;padding:0;color:%1;"
                                      "font-size:%2px;lineedit-password-character:8226;}")
                           .arg(Theme::argb(textColor).name(QColor::HexArgb))
                           .arg(pixelSize));
  QPalette palette = field->palette();
  palette.setColor(QPalette::PlaceholderText, Theme::argb(hintColor));
  field->setPalette(palette);
  if (obscured) field->setEchoMode(QLineEdit::Password);
  return field;
}

namespace {
// Takes Return and Enter from a control that has no signal for them.
class EnterKeyFilter : public QObject {
 public:
  EnterKeyFilter(std::function<void()> onEnter, QObject* parent)
      : QObject(parent), _onEnter(std::move(onEnter)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if (!key->isAutoRepeat()) _onEnter();
    return true;
  }

 private:
  std::function<void()> _onEnter;
};
}  // namespace

void submitOnEnter(QWidget* control, std::function<void()> submit) {
  auto guarded = [submit = std::move(submit)] {
    if (!LoadingOverlay::blocksInput()) submit();
  };
  if (auto* field = qobject_cast<QLineEdit*>(control)) {
    QObject::connect(field, &QLineEdit::returnPressed, field, std::move(guarded));
  } else {
    control->installEventFilter(new EnterKeyFilter(std::move(guarded), control));
  }
}

// --- agreement tick ---

AuthTick::AuthTick(std::function<void()> onToggle, QWidget* parent)
    : QWidget(parent), _onToggle(std::move(onToggle)) {
  setFixedSize(kImageSize + 2 * kRingRoom, kImageSize + 2 * kRingRoom);
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

void AuthTick::setTicked(bool ticked) {
  if (_ticked == ticked) return;
  _ticked = ticked;
  update();
}

void AuthTick::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  const QPixmap image = assetPixmap(_ticked ? QStringLiteral("assets/images/ic_select.png")
                                            : QStringLiteral("assets/images/ic_unselect.png"));
  const QRectF imageRect(kRingRoom, kRingRoom, kImageSize, kImageSize);
  if (!image.isNull()) p.drawPixmap(imageRect, image, QRectF(image.rect()));
  if (!hasFocus()) return;
  // The keyboard focus: a white ring around the round image, as the buttons show it.
  constexpr qreal kRingWidth = 2;
  p.setPen(QPen(Qt::white, kRingWidth));
  p.setBrush(Qt::NoBrush);
  const qreal r = (width() - kRingWidth) / 2;
  p.drawEllipse(QRectF(rect()).center(), r, r);
}

void AuthTick::mouseReleaseEvent(QMouseEvent* event) {
  if (releasedInside(this, event) && _onToggle) _onToggle();
}

void AuthTick::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) return QWidget::keyPressEvent(event);
  if (!event->isAutoRepeat() && _onToggle) _onToggle();
  event->accept();
}

void AuthTick::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void AuthTick::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

QWidget* authDivider(QRgb color, QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAttribute(Qt::WA_StyledBackground);
  line->setStyleSheet(QStringLiteral("background:%1;").arg(Theme::argb(color).name(QColor::HexArgb)));
  return line;
}

// --- tabs ---

AuthTab::AuthTab(Style style, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _style(style), _onTap(std::move(onTap)) {
  setFixedHeight(48);
  setCursor(Qt::PointingHandCursor);
}

void AuthTab::setText(const QString& text) {
  if (_text == text) return;
  _text = text;
  update();
}

void AuthTab::setSelected(bool selected) {
  if (_selected == selected) return;
  _selected = selected;
  update();
}

void AuthTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QFont f = font();
  f.setPixelSize(_style.fontPx);
  p.setFont(f);
  const QFontMetrics metrics(f);
  // The label and its bar (3.5 under a gap of 6) sit together in the middle of the tab.
  const qreal barGap = 6;
  const qreal barHeight = 3.5;
  const qreal block = metrics.height() + barGap + barHeight;
  const qreal top = (height() - block) / 2;
  p.setPen(_selected ? QColor(Qt::white) : Theme::argb(AuthStyle::kHint));
  p.drawText(QRectF(0, top, width(), metrics.height()), Qt::AlignCenter, _text);
  if (!_selected) return;
  const QRectF bar((width() - _style.barWidth) / 2.0, top + metrics.height() + barGap, _style.barWidth,
                   barHeight);
  QLinearGradient gradient = _style.horizontalGradient ? QLinearGradient(bar.topLeft(), bar.topRight())
                                                       : QLinearGradient(bar.topLeft(), bar.bottomLeft());
  gradient.setColorAt(0, Theme::argb(AuthStyle::kGradientStart));
  gradient.setColorAt(1, Theme::argb(AuthStyle::kGradientEnd));
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawRect(bar);
}

void AuthTab::mouseReleaseEvent(QMouseEvent* event) {
  if (releasedInside(this, event) && _onTap) _onTap();
}

// --- buttons ---

const QString SendCodeButton::idleText = QStringLiteral("发送验证码");

SendCodeButton::SendCodeButton(std::function<void()> onTap, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sendCodeButton"));
  setFixedSize(77, 27);
  _label = authLabel(idleText, 12, 0xFFFFFFFF);
  _label->setAlignment(Qt::AlignCenter);
  _button = new RippleButton(std::move(onTap), _label, 27, 77, BorderRadius::all(13.5),
                             Theme::argb(0xFF6B60E7), this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_button);
}

void SendCodeButton::setCountDown(int countDown) {
  const bool idle = countDown == 60;
  _label->setText(idle ? idleText : QString::number(countDown));
  _button->setColor(Theme::argb(idle ? 0xFF6B60E7 : 0xFFD8D8D8));
}

QString SendCodeButton::text() const {
  return _label->text();
}

QWidget* authActionButton(const QString& text, int height, std::function<void()> onTap, QLabel** label,
                          QWidget* parent) {
  auto* caption = authLabel(text, 16, 0xFFFFFFFF);
  caption->setAlignment(Qt::AlignCenter);
  if (label) *label = caption;
  return new DefaultRippleButton(std::move(onTap), caption, height, std::numeric_limits<qreal>::infinity(),
                                 parent);
}

namespace {
// A down chevron 15 by 15.
class ArrowGlyph : public QWidget {
 public:
  explicit ArrowGlyph(QWidget* parent) : QWidget(parent) { setFixedSize(15, 15); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::argb(0xFF5952A3), 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(3.5, 5.5), QPointF(7.5, 9.5), QPointF(11.5, 5.5)}));
  }
};
}  // namespace

AreaCodeSelector::AreaCodeSelector(int fontPx, Arrow arrow, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)) {
  setObjectName(QStringLiteral("areaCodeSelector"));
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  _label = authLabel(QString(), fontPx, 0xFFFFFFFF, this);
  row->addWidget(_label, 0, Qt::AlignVCenter);
  if (arrow == Arrow::Painted) {
    row->addWidget(new ArrowGlyph(this), 0, Qt::AlignVCenter);
  } else {
    auto* image = new QLabel(this);
    image->setPixmap(assetPixmap(QStringLiteral("assets/images/ic_arrow_down.png")));
    image->setStyleSheet(QStringLiteral("background:transparent;"));
    row->addWidget(image, 0, Qt::AlignVCenter);
  }
}

void AreaCodeSelector::setCode(const QString& code) {
  _label->setText(code);
}

QString AreaCodeSelector::code() const {
  return _label->text();
}

void AreaCodeSelector::mouseReleaseEvent(QMouseEvent* event) {
  if (releasedInside(this, event) && _onTap) _onTap();
}

void pickAreaCode(QWidget* from, std::function<void(const QString&)> onPicked) {
  auto* navigator = Navigator::of(from);
  if (!navigator) return;
  navigator->pushNamed(Routes::areaCodePage, {}, [onPicked = std::move(onPicked)](const std::any& result) {
    if (const auto* code = std::any_cast<QString>(&result); code && onPicked) onPicked(*code);
  });
}

void popAuthPage(QWidget* widget, const std::any& result) {
  if (auto* navigator = Navigator::of(widget)) navigator->pop(result);
}

QHBoxLayout* authInsetRow(QWidget* child) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(AuthStyle::kInset, 0, AuthStyle::kInset, 0);
  row->addWidget(child);
  return row;
}

QVBoxLayout* authPageColumn(QWidget* page, const QString& title) {
  page->setAttribute(Qt::WA_StyledBackground);
  page->setStyleSheet(QStringLiteral("#%1{background:#182241;}").arg(page->objectName()));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* topBar = new AuthTopBar(title, page);
  topBar->row()->addStretch(1);
  column->addWidget(topBar);
  return column;
}

QLineEdit* addAuthField(QVBoxLayout* column, AuthInputBox* box, const QString& hint, int pixelSize,
                        bool obscured, const QString& objectName) {
  auto* field = authField(hint, pixelSize, obscured, box);
  field->setObjectName(objectName);
  box->row()->addWidget(field, 1);
  column->addLayout(authInsetRow(box));
  return field;
}

QLineEdit* authCodeField(AuthInputBox* box, int pixelSize, int rightPadding, std::function<void()> onSend,
                         SendCodeButton** sendButton) {
  box->row()->setContentsMargins(12, 0, rightPadding, 0);
  auto* field = authField(QStringLiteral("输入验证码"), pixelSize, false, box);
  field->setObjectName(QStringLiteral("codeField"));
  field->setInputMethodHints(Qt::ImhDigitsOnly);
  box->row()->addWidget(field, 1);
  *sendButton = new SendCodeButton(std::move(onSend), box);
  box->row()->addWidget(*sendButton, 0, Qt::AlignVCenter);
  return field;
}
