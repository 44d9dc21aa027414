#include "ui/pages/main_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "core/common/event_bus.h"
#include "core/common/open_connect_manager.h"
#include "core/common/routes.h"
#include "core/provider/provider_widget.h"
#include "core/utils/app_exit.h"
#include "core/utils/assets.h"
#include "core/utils/platform.h"
#include "core/utils/sp_util.h"
#include "core/utils/startup_trace.h"
#include "core/utils/toast_utils.h"
#include "core/viewmodel/main_page_vm.h"
#include "ui/pages/home/home_page.h"
#include "ui/pages/main/version_check.h"
#include "ui/pages/mine_page.h"
#include "ui/pages/mobile_page.h"
#include "ui/pages/nodes_page.h"
#include "ui/pages/purchase_page.h"
#include "ui/pages/upload_log_page.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/theme.h"

namespace {
const QString kIconBases[5] = {
    QStringLiteral("assets/images/ic_home"), QStringLiteral("assets/images/ic_nodes"),
    QStringLiteral("assets/images/ic_purchase"), QStringLiteral("assets/images/ic_welfare"),
    QStringLiteral("assets/images/ic_phone")};
constexpr int kMinePage = 5;

QLabel* whiteLabel(const QString& text, int pixelSize, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(QStringLiteral("color:white;font-size:%1px;background:transparent;").arg(pixelSize));
  return label;
}
}  // namespace

// One tab row: selected rows get a darker background and a bar on the left edge.
class TabListItem : public QWidget {
 public:
  TabListItem(int index, MainPage* frame, QWidget* parent) : QWidget(parent), _index(index), _frame(frame) {
    setFixedHeight(48);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("tab%1").arg(index));
  }
  void rebuild() { update(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const bool selected = _frame->currentIndex() == _index;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (selected) {
      p.fillRect(rect(), Theme::argb(0xFF1B233D));
      p.fillRect(QRect(0, 0, 4, height()), Theme::argb(0xFF514CD7));
    }
    const QPixmap icon =
        assetPixmap(kIconBases[_index] + (selected ? QStringLiteral("_h.png") : QStringLiteral(".png")));
    const QSize iconSize = icon.isNull() ? QSize(20, 20) : icon.deviceIndependentSize().toSize();
    const int x = 4 + 20;
    if (!icon.isNull()) p.drawPixmap(QRect(QPoint(x, (height() - iconSize.height()) / 2), iconSize), icon);
    QFont f = font();
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(selected ? QColor(Qt::white) : Theme::argb(0xFF8FA0DE));
    p.drawText(QRect(x + iconSize.width() + 15, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
               MainPage::tabTexts[_index]);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The press went on to the frame (the row leaves it to the window drag); a release after a drag began
    // is the end of the drag, not a tap.
    const bool tap =
        e->button() == Qt::LeftButton && _frame->isTapPress() && rect().contains(e->position().toPoint());
    e->ignore();  // the frame sees the release too and ends the press
    if (tap) _frame->onTabTapped(_index);
  }

 private:
  int _index;
  MainPage* _frame;
};

MainPage::MainPage(QWidget* parent) : QWidget(parent), _vm(std::make_shared<MainPageVM>()) {
  VersionCheck::_checkVersion();  // in the background, not awaited
  setObjectName(QStringLiteral("MainPage"));
  StartupTrace::reportFirstPaint(this, QStringLiteral("main"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#MainPage{background:#182241;}"));

  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildSidebar());
  _pages = new QStackedWidget(body);
  _pages->setObjectName(QStringLiteral("pageArea"));
  _pages->setStyleSheet(QStringLiteral("#pageArea{background:#182241;}"));
  row->addWidget(_pages, 1);

  auto* provider = new ProviderWidget<MainPageVM>(_vm, body, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(provider);

  _vm->addListener([this] { refreshAccount(); });
  _pages->addWidget(pageFor(0));
  refreshAccount();
  _vm->getPackageInfo();

  registerListeners();
  _initSystemTray();
}

MainPage::~MainPage() = default;

int MainPage::currentIndex() const {
  return _vm->currentIndex;
}

QWidget* MainPage::currentPageWidget() const {
  return _pages->currentWidget();
}

QWidget* MainPage::buildSidebar() {
  auto* sidebar = new QWidget;
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(138);
  sidebar->setAttribute(Qt::WA_StyledBackground);
  sidebar->setStyleSheet(QStringLiteral("#sidebar{background:#1A264C;}"));
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(0, 36, 0, 0);
  column->setSpacing(0);

  _avatar = new QLabel(sidebar);
  _avatar->setObjectName(QStringLiteral("avatar"));
  _avatar->setCursor(Qt::PointingHandCursor);
  _avatar->installEventFilter(this);
  column->addWidget(_avatar, 0, Qt::AlignHCenter);

  _name = whiteLabel(QString(), 14, sidebar);
  _name->setObjectName(QStringLiteral("userName"));
  _name->setAlignment(Qt::AlignCenter);
  _name->setContentsMargins(10, 10, 10, 0);
  column->addWidget(_name);
  column->addSpacing(10);

  _badge = whiteLabel(QString(), 12, sidebar);
  _badge->setObjectName(QStringLiteral("badge"));
  _badge->setFixedSize(85, 22);
  _badge->setAlignment(Qt::AlignCenter);
  _badge->setStyleSheet(QStringLiteral("color:white;font-size:12px;background:#2E3B67;"));
  column->addWidget(_badge, 0, Qt::AlignHCenter);
  column->addSpacing(30);

  for (int i = 0; i < 5; ++i) {
    if (i > 0) column->addSpacing(10);
    _tabRows[i] = new TabListItem(i, this, sidebar);
    column->addWidget(_tabRows[i]);
  }
  column->addStretch(1);

  _version = new QLabel(QStringLiteral("版本 V1.0.0"), sidebar);
  _version->setObjectName(QStringLiteral("version"));
  _version->setAlignment(Qt::AlignCenter);
  _version->setContentsMargins(0, 14, 0, 14);
  _version->setStyleSheet(QStringLiteral("color:#45548A;font-size:11px;background:transparent;"));
  column->addWidget(_version);
  return sidebar;
}

bool MainPage::isRegisteredUser() const {
  const auto& user = _vm->userInfo();
  return user && user->isGuest == 0;
}

void MainPage::refreshAccount() {
  const auto& user = _vm->userInfo();
  const bool registered = isRegisteredUser();
  _avatar->setPixmap(assetPixmap(registered ? QStringLiteral("assets/images/ic_user.png")
                                            : QStringLiteral("assets/images/ic_default_user.png")));
  QString name;
  if (user) name = user->isGuest == 1 ? QStringLiteral("登录/注册") : user->userName.value_or(QString());
  const int width = 138 - 20;
  _name->ensurePolished();  // the style sheet's font size, before the text is measured
  _name->setText(_name->fontMetrics().elidedText(name, Qt::ElideRight, width));
  _name->setToolTip(name);
  _badge->setVisible(registered);
  if (registered)
    _badge->setText(user->vipLevel == 1 ? QStringLiteral("游戏+影音会员") : QStringLiteral("影音会员"));
  if (!_vm->appVersion().isEmpty()) _version->setText(QStringLiteral("版本 V") + _vm->appVersion());
}

QWidget* MainPage::pageFor(int index) {
  switch (index) {
    case 0:
      if (!_builtPages.value(0)) _builtPages[0] = new HomePage(_vm, _pages);
      return _builtPages[0];
    case 1: {
      // Game-line copies of video nodes are handed over separately, so they leave the first game area.
      if (_vm->areaResult && _vm->areaResult->games && !_vm->areaResult->games->isEmpty()) {
        auto& nodes = (*_vm->areaResult->games)[0].nodes;
        if (nodes) nodes->removeIf([](const NodeInfoEntity& n) { return n.nodeId.value_or(0) < 0; });
      }
      if (!_nodesPage) _nodesPage = new NodesPage(_pages);
      _nodesPage->setArguments({_vm->areaResult, _vm->selectNode, _vm->gameOtherNodes});
      _builtPages[1] = _nodesPage;
      return _nodesPage;
    }
    default:
      break;
  }
  // The purchase, log-upload, mobile-app and account pages keep no state between visits: each visit
  // builds a new one (the page that is left goes, see switchTab).
  QWidget* page = nullptr;
  switch (index) {
    case 2:
      page = new PurchasePage(_pages);
      break;
    case 3:
      page = new UploadLogPage(_pages);
      break;
    case 4:
      page = new MobilePage(_pages);
      break;
    default:
      page = new MinePage(_pages);
      break;
  }
  _builtPages[index] = page;
  return page;
}

void MainPage::onTabTapped(int index) {
  if (index == _vm->currentIndex) return;
  if (index != 1) return switchTab(index);
  QPointer<MainPage> self(this);
  OpenConnectManager::instance().getProcessCode(
      [self](qint64 code) {
        if (!self) return;
        if (code != 2) {
          ToastUtils::showToast(QStringLiteral("加速后才能选择线路"));
          return;
        }
        self->switchTab(1);
      },
      [](const ChannelError&) {});  // the tap ends; the tab stays
}

void MainPage::switchTab(int index) {
  const int previous = _vm->currentIndex;
  _vm->currentIndex = index;
  if (previous >= 0 && previous < 5) _tabRows[previous]->rebuild();
  if (index >= 0 && index < 5) _tabRows[index]->rebuild();
  QWidget* shown = _pages->currentWidget();
  // A switch to the page already shown changes nothing: the page keeps its state and no hook runs.
  if (shown && shown == _builtPages.value(index)) return;
  QWidget* page = pageFor(index);
  if (_pages->indexOf(page) < 0) _pages->addWidget(page);
  _pages->setCurrentWidget(page);
  // Only the home page and the node lists stay alive while hidden; any other page goes when it is left,
  // so its timers and requests end with it.
  if (shown && shown != _builtPages.value(0) && shown != _builtPages.value(1)) {
    _pages->removeWidget(shown);
    shown->deleteLater();
  }
  onPageChanged(index);
}

void MainPage::onPageChanged(int index) {
  if (index == 1 && _nodesPage) _nodesPage->refresh();
  if (index == 0) eventBus.emit(Events::refreshDuration);
}

void MainPage::onAvatarTapped() {
  const auto& user = _vm->userInfo();
  const bool guest = user && user->isGuest == 1;
  if (guest || SpUtil::instance().getString(QStringLiteral("token")).isEmpty()) {
    Navigator::of(this)->pushNamed(Routes::loginPage);
    return;
  }
  if (_vm->currentIndex != kMinePage) switchTab(kMinePage);
}

void MainPage::registerListeners() {
  QPointer<MainPage> self(this);
  // The frame lives for the rest of the run; its listeners are never removed (they check it is alive).
  eventBus.on(Events::gameOtherList, [self](const std::any& a) {
    if (!self) return;
    if (const auto* list = std::any_cast<QList<NodeInfoEntity>>(&a)) self->_vm->gameOtherNodes = *list;
  });
  eventBus.on(Events::toRecharge, [self](const std::any&) {
    if (self) self->switchTab(2);
  });
  eventBus.on(Events::toRealName, [self](const std::any&) {
    if (self) self->switchTab(4);
  });
  eventBus.on(Events::userInfo, [self](const std::any& a) {
    if (!self) return;
    if (const auto* user = std::any_cast<UserInfoEntity>(&a)) self->_vm->storeUserInfo(*user);
    self->_vm->notifyListeners();
  });
  eventBus.on(Events::logout, [self](const std::any& a) {
    if (!self) return;
    if (self->_vm->currentIndex != 0) self->switchTab(0);
    const auto* user = std::any_cast<UserInfoEntity>(&a);
    self->_vm->setUserInfo(user ? std::optional<UserInfoEntity>(*user) : std::nullopt);
  });
  eventBus.on(Events::goLoginPage, [self](const std::any&) {
    if (self) Navigator::of(self)->pushNamed(Routes::loginPage);
  });
  eventBus.on(Events::goPurchasePage, [self](const std::any&) {
    if (self && self->_vm->currentIndex != 2) self->switchTab(2);
  });
  eventBus.on(Events::goNodesPage, [self](const std::any&) {
    if (self && self->_vm->currentIndex != 1) self->switchTab(1);
  });
}

namespace {
// Where the desktop has no tray, nothing else could end the program: closing the main window does, as the
// tray's "Exit" would.
class CloseEndsProgram : public QObject {
 public:
  explicit CloseEndsProgram(QWidget* page) : QObject(page), _page(page) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && watched->isWidgetType() && watched == _page->window())
      AppExit::drainAndExit();
    return false;
  }

 private:
  QWidget* _page;
};
}  // namespace

void MainPage::_initSystemTray() {
  engine::TrayManager* tray = Platform::tray();
  if (!tray || !tray->isAvailable()) {
    // Not an error of the app (bare X servers and some desktops have no tray).
    qInfo("no system tray on this desktop: closing the window ends the program");
    // Watched at the application, as the page may not be in its window yet.
    qApp->installEventFilter(new CloseEndsProgram(this));
    return;
  }
  tray->init(assetIcon(QStringLiteral("assets/images/ic_app_s.png")));
  tray->setToolTip(QStringLiteral("Zarvo加速器"));
  tray->setEventHandler([tray](engine::TrayManager::Event event) {
    if (event == engine::TrayManager::Event::Click) {
      if (auto* wm = Platform::windowManager()) {
        wm->show();
        wm->focus();
      }
    } else if (event == engine::TrayManager::Event::RightClick) {
      tray->popUpContextMenu();
    }
  });
  _menu = new QMenu(this);
  _menu->addSeparator();
  // Ends the program once what was stored is written, leaving a running connection up (no "stop").
  _menu->addAction(QStringLiteral("Exit"), [] { AppExit::drainAndExit(); });
  tray->setContextMenu(_menu);
}

bool MainPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _avatar && event->type() == QEvent::MouseButtonRelease) {
    auto* e = static_cast<QMouseEvent*>(event);
    // A tap, not the end of a window drag that began on the avatar.
    if (e->button() == Qt::LeftButton && _pressed && _avatar->rect().contains(e->position().toPoint()))
      onAvatarTapped();
  }
  return false;
}

// The whole window is a drag handle. A press reaches the frame when nothing below took it (labels,
// backgrounds, the tab rows); widgets that handle the mouse themselves (scroll bars, lists, text fields,
// buttons) keep their press and their drag, as an inner gesture wins over the frame's.
void MainPage::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _pressed = true;
  _pressPos = event->globalPosition().toPoint();
  event->accept();
}

void MainPage::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed || !(event->buttons() & Qt::LeftButton) ||
      (event->globalPosition().toPoint() - _pressPos).manhattanLength() < QApplication::startDragDistance())
    return QWidget::mouseMoveEvent(event);
  _pressed = false;
  event->accept();
  if (auto* wm = Platform::windowManager()) {
    wm->startDragging();
  } else if (QWindow* handle = window()->windowHandle()) {
    handle->startSystemMove();
  }
}

void MainPage::mouseReleaseEvent(QMouseEvent* event) {
  // Runs after the tab rows and the avatar have seen the release (it reaches the frame last).
  _pressed = false;
  QWidget::mouseReleaseEvent(event);
}
