#include "ui/pages/home/proxy_mode_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/utils/assets.h"

namespace {
const QString kDark = QStringLiteral("#333333");
const QString kGrey = QStringLiteral("#999999");

QLabel* textLabel(const QString& text, const QString& color, int pixelSize, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(
      QStringLiteral("color:%1;font-size:%2px;background:transparent;").arg(color).arg(pixelSize));
  return label;
}

QLabel* imageLabel(const QString& asset, QWidget* parent) {
  auto* label = new QLabel(parent);
  const QPixmap pixmap = assetPixmap(asset);
  label->setPixmap(pixmap);
  label->setFixedSize(pixmap.deviceIndependentSize().toSize());
  return label;
}

// A light grey line 0.5 high, inset 15 left and right, 5 above and below.
QWidget* divider(QWidget* parent) {
  auto* slot = new QWidget(parent);
  slot->setFixedHeight(11);
  auto* layout = new QHBoxLayout(slot);
  layout->setContentsMargins(15, 5, 15, 5);
  auto* line = new QWidget(slot);
  line->setFixedHeight(1);
  line->setAttribute(Qt::WA_StyledBackground);
  line->setStyleSheet(QStringLiteral("background:rgba(0,0,0,20);"));
  layout->addWidget(line);
  return slot;
}
}  // namespace

ProxyModeRow::ProxyModeRow(const QString& iconAsset, const QString& name, const QString& description,
                           bool selected, QWidget* parent)
    : QWidget(parent), _selected(selected) {
  setFixedHeight(60);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(17, 0, 17, 0);
  row->setSpacing(0);
  row->addWidget(imageLabel(iconAsset, this), 0, Qt::AlignVCenter);
  row->addSpacing(14);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addStretch();
  auto* nameLabel = textLabel(name, kDark, 14, this);
  nameLabel->setObjectName(QStringLiteral("modeName"));
  texts->addWidget(nameLabel);
  auto* descriptionLabel = textLabel(description, kGrey, 11, this);
  descriptionLabel->setWordWrap(true);
  texts->addWidget(descriptionLabel);
  texts->addStretch();
  row->addLayout(texts, 1);
  row->addSpacing(20);
  auto* mark = imageLabel(selected ? QStringLiteral("assets/images/ic_choose.png")
                                   : QStringLiteral("assets/images/ic_unchoose.png"),
                          this);
  mark->setObjectName(selected ? QStringLiteral("markChosen") : QStringLiteral("markUnchosen"));
  row->addWidget(mark, 0, Qt::AlignVCenter);
  // The children do not take the pointer: the whole row is one tap target.
  for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProxyModeRow::mousePressEvent(QMouseEvent* event) {
  _tap.press(event);
}

void ProxyModeRow::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = _tap.release(this, event);
  event->accept();
  if (tap) Q_EMIT tapped();
}

ProxyModeDialog::ProxyModeDialog(qint64 proxyMode, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("proxyModeDialog"));
  setFixedSize(310, 270);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 13, 0, 0);
  column->setSpacing(0);
  auto* title = textLabel(QStringLiteral("选择模式"), kDark, 16, this);
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(15);

  struct Spec {
    Row row;
    const char* objectName;
    QString icon;
    QString name;
    QString description;
    bool selected;
  };
  const Spec specs[] = {
      {video, "modeRowVideo", QStringLiteral("assets/images/ic_movie_proxy.png"),
       QStringLiteral("回国影音模式"), QStringLiteral("适用于回国观影等大流量应用"), proxyMode == 0},
      {game, "modeRowGame", QStringLiteral("assets/images/ic_game_proxy.png"), QStringLiteral("回国游戏模式"),
       QStringLiteral("适用于回国游戏等对延迟要求较高应用"), proxyMode == 1},
      {global, "modeRowGlobal", QStringLiteral("assets/images/ic_global_proxy.png"),
       QStringLiteral("全局模式"), QStringLiteral("对所有中国区应用进行加速，国外应用将无法使用"),
       proxyMode == 20 || proxyMode == 21},
  };
  bool first = true;
  for (const Spec& spec : specs) {
    if (!first) column->addWidget(divider(this));
    first = false;
    auto* row = new ProxyModeRow(spec.icon, spec.name, spec.description, spec.selected, this);
    row->setObjectName(QString::fromLatin1(spec.objectName));
    const int index = spec.row;
    connect(row, &ProxyModeRow::tapped, this, [this, index] { Q_EMIT rowTapped(index); });
    column->addWidget(row);
  }
  column->addStretch();
}

void ProxyModeDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 20, 20);
  p.fillPath(path, Qt::white);
}
