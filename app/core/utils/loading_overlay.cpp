#include "core/utils/loading_overlay.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The overlay is a child of its host and goes with it; the next use then makes a new one.
QPointer<LoadingOverlay> g_overlay;
int g_noticeMs = 2000;
// The widest a text line gets; a longer text wraps at this width.
constexpr int kTextMaxWidth = 320;
}  // namespace

// The overlay's text. QLabel wraps only at word boundaries, so a run without one that is wider than the
// box (an error number, a long address) would be cut off; this label wraps at words where it can and
// anywhere inside such a run, and shows every character. The overlay gives it its size.
class OverlayText : public QLabel {
 public:
  explicit OverlayText(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

  // The width that holds the text on one line.
  int oneLineWidth() const {
    QTextLayout layout;
    const QMargins m = contentsMargins();
    return qCeil(layOut(layout, kUnbounded).width()) + m.left() + m.right();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const QMargins m = contentsMargins();
    QTextLayout layout;
    return qCeil(layOut(layout, width - m.left() - m.right()).height()) + m.top() + m.bottom();
  }
  QSize sizeHint() const override {
    const int width = oneLineWidth();
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QRect r = contentsRect();
    QTextLayout layout;
    const qreal height = layOut(layout, r.width()).height();
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    layout.draw(&p, QPointF(r.left(), r.top() + (r.height() - height) / 2));
  }

 private:
  static constexpr qreal kUnbounded = 1e6;

  // Lays the text out in lines of `width`, centred; answers the widest line's width and the lines' height.
  QSizeF layOut(QTextLayout& layout, qreal width) const {
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QString shown = text();
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);  // a line break of its own, as QLabel has it
    layout.setText(shown);
    layout.setFont(font());
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QSizeF size;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLeadingIncluded(true);
      line.setLineWidth(width);
      line.setPosition(QPointF(0, size.height()));
      size.setWidth(qMax(size.width(), line.naturalTextWidth()));
      size.setHeight(size.height() + line.height());
    }
    layout.endLayout();
    return size;
  }
};

LoadingOverlay::LoadingOverlay(QWidget* host) : QWidget(host), _host(host) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(QStringLiteral("LoadingOverlay"));

  _box = new QWidget(this);
  _box->setObjectName(QStringLiteral("overlayBox"));
  _box->setStyleSheet(
      QStringLiteral("#overlayBox{background:rgba(0,0,0,200);border-radius:8px;}"
                     "QLabel{color:white;font-size:14px;background:transparent;}"));
  auto* layout = new QVBoxLayout(_box);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(10);
  _icon = new QLabel(_box);
  _icon->setAlignment(Qt::AlignCenter);
  _icon->setFixedSize(36, 36);
  _text = new OverlayText(_box);
  _text->setObjectName(QStringLiteral("overlayText"));
  _text->setAlignment(Qt::AlignCenter);
  layout->addWidget(_icon, 0, Qt::AlignHCenter);
  layout->addWidget(_text, 0, Qt::AlignHCenter);

  _noticeTimer = new QTimer(this);
  _noticeTimer->setSingleShot(true);
  connect(_noticeTimer, &QTimer::timeout, this, [] { dismiss(); });
  _spinTimer = new QTimer(this);
  _spinTimer->setInterval(30);
  connect(_spinTimer, &QTimer::timeout, this, [this] {
    _spinAngle = (_spinAngle + 12) % 360;
    _icon->update();
    update();
  });
  _icon->installEventFilter(this);
  if (host) host->installEventFilter(this);
  hide();
}

LoadingOverlay* LoadingOverlay::overlay() {
  if (!g_overlay) g_overlay = new LoadingOverlay(nullptr);
  return g_overlay;
}

void LoadingOverlay::install(QWidget* host) {
  LoadingOverlay* o = overlay();
  if (o->_host) o->_host->removeEventFilter(o);
  o->_host = host;
  o->setParent(host);
  if (host) host->installEventFilter(o);
  o->present(o->_kind, o->_currentText, o->_mask);
}

void LoadingOverlay::show(const QString& status, bool clearMask) {
  overlay()->present(Kind::Loading, status, clearMask);
}

void LoadingOverlay::showError(const QString& text) {
  overlay()->present(Kind::Error, text, false);
}

void LoadingOverlay::showToast(const QString& text) {
  if (text.isEmpty()) return;
  overlay()->present(Kind::Toast, text, false);
}

void LoadingOverlay::dismiss() {
  overlay()->present(Kind::None, {}, false);
}

LoadingOverlay::Kind LoadingOverlay::currentKind() {
  return overlay()->_kind;
}
QString LoadingOverlay::currentText() {
  return overlay()->_currentText;
}
bool LoadingOverlay::blocksInput() {
  return overlay()->_kind != Kind::None && overlay()->_mask;
}
void LoadingOverlay::setNoticeDuration(int ms) {
  g_noticeMs = ms;
}
int LoadingOverlay::noticeDuration() {
  return g_noticeMs;
}

void LoadingOverlay::present(Kind kind, const QString& text, bool mask) {
  _kind = kind;
  _currentText = text;
  _mask = mask;
  _noticeTimer->stop();
  _spinTimer->stop();
  if (kind == Kind::Error || kind == Kind::Toast) _noticeTimer->start(g_noticeMs);

  if (kind == Kind::None || !_host) {
    QWidget::hide();
    return;
  }
  _text->setText(text);
  _text->setVisible(!text.isEmpty());
  _icon->setVisible(kind != Kind::Toast);
  if (kind == Kind::Loading) _spinTimer->start();
  _icon->update();
  // Without a mask, clicks pass through to the page below.
  setAttribute(Qt::WA_TransparentForMouseEvents, !mask);
  setGeometry(_host->rect());
  layoutContent();
  raise();
  QWidget::show();
  update();
}

// The text gets its own width: one line when it fits the maximum, else that width, in as many lines as
// it takes.
void LoadingOverlay::fitText() {
  _text->ensurePolished();
  const int width = qMin(_text->oneLineWidth(), kTextMaxWidth);
  _text->setFixedSize(width, _text->heightForWidth(width));
}

void LoadingOverlay::layoutContent() {
  if (_text->isVisibleTo(_box)) fitText();
  _box->adjustSize();
  const QSize s = _box->sizeHint().expandedTo(QSize(_kind == Kind::Toast ? 0 : 100, 0));
  _box->resize(s);
  _box->move((width() - s.width()) / 2, (height() - s.height()) / 2);
}

bool LoadingOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _host && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
    if (_kind != Kind::None) {
      setGeometry(_host->rect());
      layoutContent();
      raise();
    }
  } else if (watched == _icon && event->type() == QEvent::Paint) {
    QPainter p(_icon);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(_icon->rect()).adjusted(4, 4, -4, -4);
    if (_kind == Kind::Loading) {
      p.setPen(QPen(QColor(255, 255, 255, 60), 3));
      p.drawEllipse(r);
      p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
      p.drawArc(r, -_spinAngle * 16, 90 * 16);
    } else if (_kind == Kind::Error) {
      p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
      p.drawEllipse(r);
      const QRectF x = r.adjusted(9, 9, -9, -9);
      p.drawLine(x.topLeft(), x.bottomRight());
      p.drawLine(x.topRight(), x.bottomLeft());
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void LoadingOverlay::paintEvent(QPaintEvent*) {
  // The clear mask is transparent: it only takes the clicks.
}
