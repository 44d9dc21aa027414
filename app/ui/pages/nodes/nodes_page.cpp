#include "ui/pages/nodes/nodes_page.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "core/common/constants.h"
#include "core/provider/provider_widget.h"
#include "core/utils/sp_util.h"
#include "core/viewmodel/nodes_page_vm.h"
#include "ui/pages/nodes/node_pager.h"
#include "ui/pages/nodes/node_switch.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/theme.h"
#include "ui/widget/border_radius.h"

// --- toggle ---

NodeTypeToggle::NodeTypeToggle(const QString& text, bool roundLeft, std::function<void()> onTap,
                               QWidget* parent)
    : QWidget(parent), _text(text), _roundLeft(roundLeft), _onTap(std::move(onTap)) {
  setFixedSize(kWidth, kHeight);
  setCursor(Qt::PointingHandCursor);
}

void NodeTypeToggle::setSelected(bool selected) {
  if (selected == _selected) return;
  _selected = selected;
  update();
}

void NodeTypeToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  const BorderRadius corners = _roundLeft ? BorderRadius{15, 0, 0, 15} : BorderRadius{0, 15, 15, 0};
  p.fillPath(corners.toPath(QRectF(rect())), Theme::argb(_selected ? 0xFF514CD7 : 0xFF2E3B67));
  QFont f = font();
  f.setPixelSize(14);
  p.setFont(f);
  p.setPen(Theme::argb(_selected ? 0xFFFFFFFF : 0xFF91A1DC));
  p.drawText(rect(), Qt::AlignCenter, _text);
}

void NodeTypeToggle::mousePressEvent(QMouseEvent* event) {
  _tap.press(event);
}

void NodeTypeToggle::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = _tap.release(this, event);
  if (tap && _onTap) _onTap();
}

// --- page ---

NodesPage::NodesPage(QWidget* parent) : NodesPage(Options{}, parent) {}

NodesPage::NodesPage(Options options, QWidget* parent)
    : QWidget(parent), _options(options), _vm(std::make_shared<NodesPageVM>()) {
  setObjectName(QStringLiteral("NodesPage"));

  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(60);

  auto* toggles = new QHBoxLayout;
  toggles->setContentsMargins(0, 0, 0, 0);
  toggles->setSpacing(0);
  toggles->addStretch(1);
  _gameToggle = new NodeTypeToggle(
      QStringLiteral("回国游戏"), true, [this] { onGameToggleTapped(); }, body);
  _gameToggle->setObjectName(QStringLiteral("gameToggle"));
  _videoToggle = new NodeTypeToggle(
      QStringLiteral("回国影音"), false, [this] { onVideoToggleTapped(); }, body);
  _videoToggle->setObjectName(QStringLiteral("videoToggle"));
  toggles->addWidget(_gameToggle);
  toggles->addWidget(_videoToggle);
  toggles->addStretch(1);
  column->addLayout(toggles);

  // The lists come with the first arguments that carry an area result; until then the pages are empty.
  _pager = new NodePager(_vm->nodeType(), body);
  _pager->addPage(new QWidget);
  _pager->addPage(new QWidget);
  column->addWidget(_pager, 1);
  connect(_pager, &NodePager::pageChanged, this, [this](int index) { _vm->setNodeType(index); });

  auto updateToggles = [this] {
    _gameToggle->setSelected(_vm->nodeType() == 0);
    _videoToggle->setSelected(_vm->nodeType() == 1);
  };
  _vm->addListener(updateToggles);
  updateToggles();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new ProviderWidget<NodesPageVM>(_vm, body, this));
}

NodesPage::~NodesPage() {
  // The page keeps its listeners for as long as it lives; a page that goes must not leave them behind.
  for (const auto& [name, listener] : _listeners) eventBus.off(name, listener);
}

void NodesPage::listen(const QString& name, EventBus::Callback callback) {
  _listeners.append({name, eventBus.on(name, std::move(callback))});
}

void NodesPage::setArguments(const Arguments& arguments) {
  _arguments = arguments;
  if (!_initialised) {
    if (_arguments.area) initState();
    return;
  }
  // Later hand-overs: the frame has taken the extra game lines out of the shared first game area.
  if (arguments.area != _games.sharedResult()) return;
  AreaInfoEntity* first = _games.first();
  if (!first || !first->nodes) return;
  replaceExtraLines(*first->nodes, arguments.gameOtherNode);
  if (_gamePage) _gamePage->scheduleRebuild();
}

void NodesPage::initState() {
  _initialised = true;
  _selectNode = _arguments.selectNode;
  _games = AreaListRef(_arguments.area, "games");
  if (AreaInfoEntity* first = _games.first(); first && first->nodes)
    replaceExtraLines(*first->nodes, _arguments.gameOtherNode);

  // Registered before the lists register theirs, so the lists hear the events first.
  listen(Events::switchNode, [this](const std::any& argument) {
    if (const auto* node = std::any_cast<NodeInfoEntity>(&argument)) _selectNode = *node;
  });
  listen(Events::gameOtherList, [this](const std::any& argument) {
    const auto extra = extraLinesArgument(argument);
    if (!extra || _games.isEmpty()) return;
    AreaInfoEntity* first = _games.first();
    if (first && first->nodes) replaceExtraLines(*first->nodes, *extra);
  });

  // Built in the pager: moving a finished list under a styled parent would restyle each of its rows again.
  // Made with the lists, whose switch (and its failure toast) it is.
  auto* nodeSwitch = new NodeSwitch(_options.lists.switchPollMs, this);
  NodeListPage::Options lists = _options.lists;
  lists.nodeSwitch = nodeSwitch;
  _gamePage = new GameNodePage(_arguments.area, _selectNode, lists, _pager);
  _moviePage = new MovieNodePage(_arguments.area, _selectNode, lists, _pager);
  _pager->replacePage(0, _gamePage);
  _pager->replacePage(1, _moviePage);
}

void NodesPage::refresh() {
  const qint64 mode = SpUtil::instance().getProxyMode();
  if (ProxyMode::isGameLike(mode)) {
    if (_vm->nodeType() != 0) _pager->jumpToPage(0);
  } else if (_vm->nodeType() != 1) {
    _pager->jumpToPage(1);
  }
}

void NodesPage::onGameToggleTapped() {
  if (_vm->nodeType() == 0) return;
  const std::optional<UserInfoEntity> user = SpUtil::instance().getUserInfo();
  if (user && user->vipLevel == 1) {
    _pager->jumpToPage(0);
    return;
  }
  _showSVIPDialog();
}

void NodesPage::onVideoToggleTapped() {
  if (_vm->nodeType() != 1) _pager->jumpToPage(1);
}

void NodesPage::_showSVIPDialog() {
  AlertOptions options;
  options.title = QStringLiteral("会员提示");
  options.message = QStringLiteral("游戏模式，提供游戏专线，\"游戏+影音会员\"尊享服务。");
  options.okText = QStringLiteral("立即开通");
  options.cancelText = QStringLiteral("取消");
  options.dismissible = false;
  Dialogs::showAlert(options, [](DialogResult result) {
    if (result == DialogResult::Ok) eventBus.emit(Events::toRecharge);
  });
}
