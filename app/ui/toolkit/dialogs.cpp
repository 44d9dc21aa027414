#include "ui/toolkit/dialogs.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/toolkit/theme.h"

namespace {
QPointer<QWidget> g_host;
QList<QPointer<DialogRoute>> g_open;
}  // namespace

void Dialogs::setHost(QWidget* host) {
  g_host = host;
}
QWidget* Dialogs::host() {
  return g_host;
}

QList<DialogRoute*> Dialogs::openDialogs() {
  QList<DialogRoute*> list;
  for (const auto& d : g_open)
    if (d) list.append(d);
  return list;
}

DialogRoute::DialogRoute(QWidget* host, QWidget* content, Style style, bool dismissible,
                         std::function<void(const std::any&)> onClose)
    : QWidget(host),
      _host(host),
      _content(content),
      _style(style),
      _dismissible(dismissible),
      _onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("DialogRoute"));
  setFocusPolicy(Qt::StrongFocus);
  content->setParent(this);
  if (host) {
    setGeometry(host->rect());
    host->installEventFilter(this);
  }
  content->installEventFilter(this);
  g_open.append(this);
  placeContent();
  show();
  raise();
  setFocus();
  if (style == Style::BottomSheet && isVisible()) {
    auto* a = new QPropertyAnimation(content, "pos", this);
    a->setDuration(250);
    a->setEasingCurve(QEasingCurve::OutCubic);
    a->setStartValue(QPoint(content->x(), height()));
    a->setEndValue(content->pos());
    a->start(QAbstractAnimation::DeleteWhenStopped);
  }
}

void DialogRoute::close(const std::any& result) {
  if (_closed) return;
  _closed = true;
  g_open.removeAll(QPointer<DialogRoute>(this));
  hide();
  deleteLater();
  if (_onClose) _onClose(result);
}

void DialogRoute::placeContent() {
  _content->adjustSize();
  QSize s = _content->size().expandedTo(_content->minimumSizeHint());
  if (_style == Style::BottomSheet) {
    s.setWidth(width());
    _content->setGeometry(0, height() - s.height(), s.width(), s.height());
  } else {
    _content->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
  }
}

void DialogRoute::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 0x8A));
}

void DialogRoute::mousePressEvent(QMouseEvent* event) {
  if (!_content->geometry().contains(event->position().toPoint()) && _dismissible) close({});
  event->accept();
}

void DialogRoute::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && _dismissible) close({});
  event->accept();
}

bool DialogRoute::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _host && event->type() == QEvent::Resize) {
    setGeometry(_host->rect());
    placeContent();
  } else if (watched == _content && event->type() == QEvent::LayoutRequest) {
    placeContent();
  }
  return QWidget::eventFilter(watched, event);
}

void Dialogs::close(const QWidget* widget, const std::any& result) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (auto* route = qobject_cast<DialogRoute*>(const_cast<QWidget*>(w))) {
      route->close(result);
      return;
    }
}

DialogRoute* Dialogs::showDialog(QWidget* content, bool dismissible,
                                 std::function<void(const std::any&)> onClose) {
  return new DialogRoute(g_host, content, DialogRoute::Style::Centered, dismissible, std::move(onClose));
}

DialogRoute* Dialogs::showBottomSheet(QWidget* content, bool dismissible,
                                      std::function<void(const std::any&)> onClose) {
  return new DialogRoute(g_host, content, DialogRoute::Style::BottomSheet, dismissible, std::move(onClose));
}

DialogRoute* Dialogs::showAlert(const AlertOptions& options, std::function<void(DialogResult)> onClose) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("alertDialog"));
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet(Theme::alertDialogStyle());
  box->setMinimumWidth(280);
  box->setMaximumWidth(560);
  auto* shadow = new QGraphicsDropShadowEffect(box);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 6);
  shadow->setColor(QColor(0, 0, 0, 80));
  box->setGraphicsEffect(shadow);

  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(24, 24, 24, 18);
  layout->setSpacing(16);
  if (!options.title.isEmpty()) {
    auto* title = new QLabel(options.title, box);
    title->setObjectName(QStringLiteral("alertTitle"));
    title->setWordWrap(true);
    layout->addWidget(title);
  }
  if (!options.message.isEmpty()) {
    auto* message = new QLabel(options.message, box);
    message->setObjectName(QStringLiteral("alertMessage"));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message);
  }
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch();
  QPushButton* cancel = nullptr;
  if (options.cancelText) {
    cancel = new QPushButton(*options.cancelText, box);
    cancel->setObjectName(QStringLiteral("alertCancel"));
    cancel->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(cancel);
  }
  auto* ok = new QPushButton(options.okText, box);
  ok->setObjectName(QStringLiteral("alertOk"));
  ok->setCursor(Qt::PointingHandCursor);
  buttons->addWidget(ok);
  layout->addLayout(buttons);

  auto* route = new DialogRoute(g_host, box, DialogRoute::Style::Centered, options.dismissible,
                                [onClose](const std::any& result) {
                                  if (!onClose) return;
                                  const auto* r = std::any_cast<DialogResult>(&result);
                                  onClose(r ? *r : DialogResult::Dismissed);
                                });
  QObject::connect(ok, &QPushButton::clicked, route, [route] { route->close(DialogResult::Ok); });
  if (cancel)
    QObject::connect(cancel, &QPushButton::clicked, route, [route] { route->close(DialogResult::Cancel); });
  return route;
}
