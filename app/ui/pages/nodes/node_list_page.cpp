#include "ui/pages/nodes/node_list_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdio>

#include "core/common/constants.h"
#include "core/common/open_connect_manager.h"
#include "core/generated/json/json_convert.h"
#include "core/generated/json/json_text.h"
#include "core/utils/assets.h"
#include "ui/pages/nodes/expansion_item_widget.h"
#include "ui/pages/nodes/network_image.h"
#include "ui/pages/nodes/node_switch.h"
#include "ui/toolkit/theme.h"
#include "ui/widget/expansion_tile_card.h"
#include "ui/widget/tap_tracker.h"

namespace {

constexpr int kIconSize = 26;

// The card's "测速" button: a plain tap area 42 high around an outlined pill.
class SpeedTestButton : public QWidget {
 public:
  static constexpr int kPadLeft = 10;
  static constexpr int kPadRight = 20;
  static constexpr int kBoxWidth = 51;
  static constexpr int kBoxHeight = 21;

  SpeedTestButton(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("speedTestButton"));
    setFixedSize(kPadLeft + kBoxWidth + kPadRight, ExpansionTileCard::kHeaderHeight);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    const QColor tone = Theme::argb(0xFF91A1DC);
    const QRectF box(kPadLeft + 0.25, (height() - kBoxHeight) / 2.0 + 0.25, kBoxWidth - 0.5,
                     kBoxHeight - 0.5);
    p.setPen(QPen(tone, 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 10.5, 10.5);

    const QPixmap icon = assetPixmap(QStringLiteral("assets/images/ic_velocity.png"));
    const QSize iconSize = icon.isNull() ? QSize() : icon.deviceIndependentSize().toSize();
    QFont f = font();
    f.setPixelSize(10);
    p.setFont(f);
    const QString text = QStringLiteral("测速");
    const int textWidth = QFontMetrics(f).horizontalAdvance(text);
    const int gap = icon.isNull() ? 0 : 2;
    const int rowWidth = iconSize.width() + gap + textWidth;
    int x = kPadLeft + (kBoxWidth - rowWidth) / 2;
    if (!icon.isNull()) {
      p.drawPixmap(QRect(QPoint(x, (height() - iconSize.height()) / 2), iconSize), icon);
      x += iconSize.width() + gap;
    }
    p.setPen(tone);
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
  }
  void mousePressEvent(QMouseEvent* event) override {
    _tap.press(event);  // the card header under the button must not toggle
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const bool tap = _tap.release(this, event);
    event->accept();
    if (tap && _onTap) _onTap();
  }

 private:
  std::function<void()> _onTap;
  TapTracker _tap;
};

void consoleLine(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

}  // namespace

// --- shared area list ---

AreaListRef::AreaListRef(std::shared_ptr<ResultAreaEntity> result, std::string_view listName)
    : _result(std::move(result)), _listName(listName) {
  if (!_result) return;
  if (const auto* list = _result->listByName(_listName); list && *list) _count = int((*list)->size());
}

AreaInfoEntity* AreaListRef::at(int index) const {
  if (!_result || index < 0 || index >= _count) return nullptr;
  auto* list = _result->listByName(_listName);
  if (!list || !*list || index >= (*list)->size()) return nullptr;
  return &(**list)[index];
}

void replaceExtraLines(QList<NodeInfoEntity>& nodes, const QList<NodeInfoEntity>& extra) {
  nodes.removeIf([](const NodeInfoEntity& n) { return n.nodeId.value_or(0) < 0; });
  for (qsizetype i = extra.size() - 1; i >= 0; --i) nodes.prepend(extra.at(i));
}

std::optional<QList<NodeInfoEntity>> extraLinesArgument(const std::any& argument) {
  if (const auto* list = std::any_cast<QList<NodeInfoEntity>>(&argument)) return *list;
  if (const auto* list = std::any_cast<std::optional<QList<NodeInfoEntity>>>(&argument)) return *list;
  return std::nullopt;
}

// --- page ---

NodeListPage::NodeListPage(const Kind& kind, std::shared_ptr<ResultAreaEntity> area,
                           std::optional<NodeInfoEntity> selectNode, Options options, QWidget* parent)
    : QWidget(parent),
      _kind(kind),
      _options(options),
      _areas(std::move(area), kind.listName),
      _selectNode(std::move(selectNode)) {
  setAttribute(Qt::WA_StyledBackground);
  setObjectName(QString::fromLatin1(kind.listName) + QStringLiteral("NodePage"));
  setStyleSheet(QStringLiteral("#%1{background:#182241;}").arg(objectName()));

  if (AreaInfoEntity* first = _areas.first()) first->isExpansion = true;

  _switch = _options.nodeSwitch ? _options.nodeSwitch : new NodeSwitch(_options.switchPollMs, this);
  listen(Events::switchNode, [this](const std::any& argument) { onSwitchNodeEvent(argument); });
  if (_kind.listensToExtraLines)
    listen(Events::gameOtherList, [this](const std::any& argument) { onExtraLinesEvent(argument); });

  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("nodeListScroll"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setStyleSheet(
      QStringLiteral("QScrollArea{background:transparent;}"
                     "QScrollBar:vertical{background:transparent;width:6px;margin:0;}"
                     "QScrollBar::handle:vertical{background:#45548A;border-radius:3px;min-height:24px;}"
                     "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
                     "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
  _content = new QWidget;
  _content->setObjectName(QStringLiteral("nodeListContent"));
  _content->setAttribute(Qt::WA_StyledBackground);
  _content->setStyleSheet(QStringLiteral("#nodeListContent{background:transparent;}"));
  _column = new QVBoxLayout(_content);
  _column->setContentsMargins(15, 20, 15, 20);
  _column->setSpacing(0);
  _column->addStretch(1);
  _scroll->setWidget(_content);
  _scroll->viewport()->setAutoFillBackground(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_scroll);

  rebuild();
}

NodeListPage::~NodeListPage() {
  deactivate();
}

void NodeListPage::listen(const QString& name, EventBus::Callback callback) {
  _listeners.append({name, eventBus.on(name, std::move(callback))});
}

void NodeListPage::deactivate() {
  for (const auto& [name, listener] : _listeners) eventBus.off(name, listener);
  _listeners.clear();
  // The overlay of an unfinished switch stays; only the poll ends.
  if (_switch) _switch->cancel();
}

bool NodeListPage::isSwitching() const {
  return _switch && _switch->isRunning();
}

ExpansionItemWidget* NodeListPage::rowFor(qint64 nodeId) const {
  return _rowKeys.value(nodeId).data();
}

bool NodeListPage::isSelectedId(qint64 nodeId) const {
  return _selectNode && _selectNode->nodeId == nodeId;
}

// --- build ---

void NodeListPage::scheduleRebuild() {
  if (_rebuildScheduled) return;
  _rebuildScheduled = true;
  QMetaObject::invokeMethod(
      this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void NodeListPage::rebuild() {
  _rebuildScheduled = false;
  // Rows outlive the cards: take them out before the old cards go.
  for (const auto& row : std::as_const(_rowKeys)) {
    if (row) row->setParent(this);
  }
  for (ExpansionTileCard* card : std::as_const(_cards)) {
    _column->removeWidget(card);
    card->hide();
    card->deleteLater();
  }
  _cards.clear();

  QSet<qint64> used;
  for (int i = 0; i < _areas.size(); ++i) {
    QWidget* card = buildCard(i, used);
    if (!card) continue;
    _column->insertWidget(_column->count() - 1, card);
    _cards.append(static_cast<ExpansionTileCard*>(card));
  }
  // A row whose node left the list goes; the node gets a fresh row if it comes back.
  for (auto it = _rowKeys.begin(); it != _rowKeys.end();) {
    if (!it.value() || !used.contains(it.key())) {
      if (it.value()) it.value()->deleteLater();
      it = _rowKeys.erase(it);
    } else {
      ++it;
    }
  }
}

QWidget* NodeListPage::buildCard(int index, QSet<qint64>& used) {
  const AreaInfoEntity* area = _areas.at(index);
  if (!area) return nullptr;

  ExpansionTileCardOptions options;
  options.leadingWidget = new NetworkImage(area->areaIconUrl.value_or(QString()), kIconSize);
  options.titleWidget = buildTitle(index);
  options.onExpandChanged = [this, index](bool expanded) {
    if (AreaInfoEntity* a = _areas.at(index)) a->isExpansion = expanded;
  };
  options.startsExpanded = index == 0;
  options.pageStorage = &_pageStorage;
  options.storageKey = QStringLiteral("area-%1").arg(index);
  if (area->nodes) {
    for (const NodeInfoEntity& node : *area->nodes) options.bodyChildren.append(rowForNode(node, used));
  }
  // Made inside the list: rows moved into a card that is a window of its own would each leave this
  // window, and Qt walks the window's whole focus chain for every widget that leaves it.
  auto* card = new ExpansionTileCard(std::move(options), _content);
  card->setObjectName(QStringLiteral("areaCard%1").arg(index));
  for (QWidget* row : card->findChildren<ExpansionItemWidget*>()) row->show();
  return card;
}

QWidget* NodeListPage::buildTitle(int index) {
  const AreaInfoEntity* area = _areas.at(index);
  auto* title = new QWidget;
  title->setObjectName(QStringLiteral("areaTitle"));
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(10, 0, 0, 0);
  row->setSpacing(0);
  auto* name = new QLabel(area && area->areaName ? *area->areaName : _kind.defaultTitle, title);
  name->setObjectName(QStringLiteral("areaName"));
  name->setStyleSheet(QStringLiteral("color:#91A1DC;font-size:12px;background:transparent;"));
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  name->setWordWrap(false);
  row->addWidget(name, 1);
  row->addWidget(new SpeedTestButton([this, index] { speedTest(index); }, title));
  return title;
}

ExpansionItemWidget* NodeListPage::rowForNode(const NodeInfoEntity& node, QSet<qint64>& used) {
  const qint64 id = node.nodeId.value_or(0);
  // One row per node id: a second row of the same id in one build is a plain row of its own.
  ExpansionItemWidget* row = used.contains(id) ? nullptr : _rowKeys.value(id).data();
  const bool keyed = !used.contains(id);
  if (row) {
    row->setNode(node);
  } else {
    row = new ExpansionItemWidget(node, isSelectedId(id));
    if (keyed) _rowKeys.insert(id, row);
  }
  used.insert(id);
  row->setOnTap([this, row] { onRowTapped(row); });
  return row;
}

void NodeListPage::onRowTapped(ExpansionItemWidget* row) {
  const NodeInfoEntity node = row->node();
  // The switch, shared by both lists, decides whether the tap changes anything.
  if (_switch) _switch->tap(node, _selectNode && _selectNode->nodeId == node.nodeId);
}

// --- node switch ---

void NodeListPage::_switchNode(const NodeInfoEntity& node) {
  if (_switch) _switch->start(node);
}

// --- events ---

void NodeListPage::onSwitchNodeEvent(const std::any& argument) {
  const auto* node = std::any_cast<NodeInfoEntity>(&argument);
  if (!node) return;
  consoleLine(_kind.logPrefix + (node->nodeId ? QString::number(*node->nodeId) : QStringLiteral("null")));
  if (_selectNode && _selectNode->nodeId == node->nodeId) return;  // the node already ticked
  if (_selectNode) {
    if (ExpansionItemWidget* old = rowFor(_selectNode->nodeId.value_or(0))) old->ping(false);
  }
  _selectNode = *node;
  if (ExpansionItemWidget* row = rowFor(node->nodeId.value_or(0))) row->ping(true);
}

void NodeListPage::onExtraLinesEvent(const std::any& argument) {
  const auto extra = extraLinesArgument(argument);
  if (!extra || _areas.isEmpty()) return;
  AreaInfoEntity* first = _areas.first();
  if (first && first->nodes) replaceExtraLines(*first->nodes, *extra);
  scheduleRebuild();
}

// --- speed test ---

void NodeListPage::speedTest(int index) {
  if (_isTesting) return;
  const AreaInfoEntity* area = _areas.at(index);
  if (!area) return;
  _isTesting = true;

  Json request = Json::array();
  QSet<qint64> requested;
  if (area->nodes) {
    for (const NodeInfoEntity& node : *area->nodes) {
      const qint64 id = node.nodeId.value_or(0);
      if (ExpansionItemWidget* row = rowFor(id)) row->ping(isSelectedId(id), true);
      requested.insert(id);
      PingModelEntity entry;
      entry.nodeId = node.nodeId;
      // A missing value is written "null", the way the address has always been formed.
      entry.addr = node.nodeIP.value_or(QStringLiteral("null")) + QLatin1Char(':') +
                   (node.pingPort ? QString::number(*node.pingPort) : QStringLiteral("null"));
      request.push_back(entry.toJson());
    }
  }
  QPointer<NodeListPage> self(this);
  OpenConnectManager::instance().doPing(
      QString::fromStdString(toJsonText(request)),
      [self, index, requested](std::optional<QString> answer) {
        if (self) self->finishSpeedTest(index, requested, answer);
      },
      [self, index, requested](const ChannelError&) {
        if (self) self->finishSpeedTest(index, requested, std::nullopt);
      });
}

void NodeListPage::finishSpeedTest(int index, const QSet<qint64>& requested,
                                   const std::optional<QString>& answer) {
  Json list;
  if (answer) {
    try {
      list = parseJsonText(answer->toStdString());
    } catch (const std::exception&) {
      list = Json();
    }
  }
  // The test is over when its answer is in, whatever the answer holds: every requested row stops its
  // spinner, also one whose node the answer leaves out (it keeps its last result).
  auto stopSpinners = [this, &requested] {
    for (qint64 id : requested) {
      if (ExpansionItemWidget* row = rowFor(id); row && row->isPinging()) row->ping(isSelectedId(id), false);
    }
  };
  if (!list.is_array()) {
    // No usable answer: the rows keep their last results; a new test may start.
    stopSpinners();
    _isTesting = false;
    return;
  }
  AreaInfoEntity* area = _areas.at(index);
  for (const Json& element : list) {
    const std::optional<PingModelEntity> result = jsonConvert.convert<PingModelEntity>(element);
    if (!result) continue;
    const qint64 id = result->nodeId.value_or(0);
    NodeInfoEntity* node = nullptr;
    if (area && area->nodes && result->nodeId && requested.contains(id)) {
      // The last node of the area under this id, as the request was built.
      for (NodeInfoEntity& candidate : *area->nodes)
        if (candidate.nodeId == result->nodeId) node = &candidate;
    }
    if (node) {
      node->nodeStatus = result->state;
      node->mill = result->mill;
    }
    if (ExpansionItemWidget* row = rowFor(id)) {
      if (node) row->setNode(*node);
      row->ping(isSelectedId(id), false);
    }
  }
  stopSpinners();
  _isTesting = false;
}

// --- the two kinds ---

GameNodePage::GameNodePage(std::shared_ptr<ResultAreaEntity> area, std::optional<NodeInfoEntity> selectNode,
                           Options options, QWidget* parent)
    : NodeListPage(Kind{"games", QStringLiteral("游戏回国专线"), QStringLiteral("game arg.nodeId "), true},
                   std::move(area), std::move(selectNode), options, parent) {}

MovieNodePage::MovieNodePage(std::shared_ptr<ResultAreaEntity> area, std::optional<NodeInfoEntity> selectNode,
                             Options options, QWidget* parent)
    : NodeListPage(Kind{"videos", QStringLiteral("影音回国专线"), QStringLiteral("movie arg.nodeId "), false},
                   std::move(area), std::move(selectNode), options, parent) {}
