#include "ui/pages/home/home_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/api/api_exception.h"
#include "core/common/constants.h"
#include "core/common/open_connect_manager.h"
#include "core/provider/provider_widget.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/logger_util.h"
#include "core/utils/remaining_time.h"
#include "core/utils/sp_util.h"
#include "core/utils/toast_utils.h"
#include "core/viewmodel/main_page_vm.h"
#include "ui/pages/home/home_widgets.h"

namespace {

// The user of "event_user_info" and "event_logout": a UserInfoEntity (or an optional one).
std::optional<UserInfoEntity> userArgument(const std::any& argument) {
  if (const auto* user = std::any_cast<UserInfoEntity>(&argument)) return *user;
  if (const auto* user = std::any_cast<std::optional<UserInfoEntity>>(&argument)) return *user;
  return std::nullopt;
}

const QList<NodeInfoEntity>* firstAreaNodes(const std::shared_ptr<ResultAreaEntity>& areas, bool game) {
  if (!areas) return nullptr;
  const auto& list = game ? areas->games : areas->videos;
  if (!list || list->isEmpty() || !list->first().nodes) return nullptr;
  return &*list->first().nodes;
}

// Lays the page's column and circle out over the background; the circle's centre sits 40 above the
// page's centre.
class HomeStack : public HomeContent {
 public:
  using HomeContent::HomeContent;
  QWidget* circle = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    HomeContent::resizeEvent(event);
    if (!circle) return;
    const int d = ConnectCircle::kDiameter;
    circle->setGeometry((width() - d) / 2, (height() - 80 - d) / 2, d, d);
  }
};

}  // namespace

HomePage::HomePage(std::shared_ptr<MainPageVM> mainVM, QWidget* parent)
    : HomePage(std::move(mainVM), Options{}, parent) {}

HomePage::HomePage(std::shared_ptr<MainPageVM> mainVM, Options options, QWidget* parent)
    : QWidget(parent),
      _mainVM(std::move(mainVM)),
      _vm(std::make_shared<HomePageVM>(options.api)),
      _options(std::move(options)) {
  setObjectName(QStringLiteral("HomePage"));
  if (!_options.nowMs) _options.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };

  HomePageVM* vm = _vm.get();
  HomePagePing::Bindings bindings;
  bindings.areaResult = [vm] { return vm->areaResult; };
  bindings.pingList = [vm]() -> QList<PingModelEntity>& { return vm->pingList; };
  bindings.gameOtherNodes = [vm]() -> QList<NodeInfoEntity>& { return vm->gameOtherNodes; };
  // The stored mode: a mode switch stores the new mode before the view model shows it.
  bindings.proxyMode = [] { return storedProxyMode(); };
  bindings.reportPing = [vm](qint64 mill, const QString& dst, qint64 nodeId) {
    vm->reportPing(mill, dst, nodeId);
  };
  bindings.probe = _options.probe;
  _ping = new HomePagePing(std::move(bindings), this);

  buildLayout();
  initState();
}

HomePage::~HomePage() {
  deactivate();
  // The listeners hold this page; a page that goes away must not leave them behind.
  for (const auto& [name, listener] : _listeners) eventBus.off(name, listener);
}

qint64 HomePage::storedProxyMode() {
  return SpUtil::instance().getProxyMode();
}

// --- state ---

void HomePage::initState() {
  auto listen = [this](const QString& name, std::function<void(const std::any&)> reaction) {
    _listeners.append({name, eventBus.on(name, std::move(reaction))});
  };
  listen(Events::openConnectSuccess, [this](const std::any&) { _startCheckConnectState(); });
  listen(Events::userInfo, [this](const std::any& argument) {
    _vm->setUserInfo(userArgument(argument));
    _vm->setDurationStr(_calculationTime());
  });
  listen(Events::logout, [this](const std::any& argument) {
    _vm->setUserInfo(userArgument(argument));
    _vm->setDurationStr(_calculationTime());
    // The attempt or switch of the account that signed out ends with it: its node choice must not build a
    // line with the next account's credentials, and its overlay must not stay over the window.
    const bool running = attemptOrSwitchRunning();
    if (running) endAttempt();
    if (_vm->isConnected() || running) {
      cancelTimer();
      _vm->setIsConnected(false);
      OpenConnectManager::instance().stopConnectLib();
    }
  });
  listen(Events::switchNode, [this](const std::any& argument) {
    const auto* node = std::any_cast<NodeInfoEntity>(&argument);
    if (!node) return;
    const auto& selected = _vm->selectNodeInfo();
    if (!selected || selected->nodeId != node->nodeId) _vm->setSelectNodeInfo(*node);
  });
  listen(Events::switchingProxy, [this](const std::any&) {
    // From now on the switch alone decides the line. A connect attempt under way ends: its node choice and
    // service answers build nothing, its failover order goes (the switch's "stop" would otherwise read as
    // its node failing, and the next node would be built over the switch), its count stops. The spinner
    // is the switch's and stays.
    ++_attemptGeneration;
    _ping->cancelChoices();
    _vm->pingList.clear();
    setSwitching(true);
    stopCountdown();
    _retryCount = 0;
    _switchTicks = 0;
    // A switch is watched by a poll of its own, started now: a query sent just before the switch began may
    // still answer for the old line (the host answers on its own thread), and its 2 would end the switch at
    // once; a retry waiting to rebuild the old line must not run. The poll clears the flag when the new
    // line is up and reports the failure after ten polls without a connection; it also runs when the
    // connection had dropped while the node lists stayed open, so the switch never goes unwatched nor
    // leaves the page showing idle while the daemon runs the new line.
    _startCheckConnectState();
  });
  // The node lists gave their switch up (or this page did): the poll watches the daemon's line as it is.
  listen(Events::openConnectFail, [this](const std::any&) {
    setSwitching(false);
    _switchTicks = 0;
  });
  listen(Events::refreshDuration, [this](const std::any&) { _vm->setDurationStr(_calculationTime()); });

  _vm->setDurationStr(_calculationTime());
}

void HomePage::deactivate() {
  cancelTimer();
  if (_countdownTimer) {
    _countdownTimer->stop();
    _countdownTimer->deleteLater();
    _countdownTimer = nullptr;
  }
}

void HomePage::dropAnswersInFlight() {
  ++_pollGeneration;
  _tickInFlight = false;
}

void HomePage::cancelTimer() {
  dropAnswersInFlight();
  if (!_timer) return;
  _timer->stop();
  _timer->deleteLater();
  _timer = nullptr;
}

void HomePage::setSwitching(bool switching) {
  if (_isSwitching == switching) return;
  _isSwitching = switching;
  rebuild();
}

void HomePage::stopCountdown() {
  if (_countdownTimer) {
    _countdownTimer->stop();
    _countdownTimer->deleteLater();
    _countdownTimer = nullptr;
  }
  _vm->setCountdownCount(0);
}

void HomePage::toIdle() {
  stopCountdown();
}

bool HomePage::attemptOrSwitchRunning() const {
  return _isSwitching || _clickPending || _vm->countdownCount() != 0;
}

bool HomePage::endAttempt() {
  ++_attemptGeneration;
  _ping->cancelChoices();
  const bool wasSwitching = _isSwitching;
  setSwitching(false);
  _switchTicks = 0;
  _vm->pingList.clear();
  stopCountdown();
  LoadingOverlay::dismiss();
  return wasSwitching;
}

void HomePage::_getShortestPing(HomePagePing::NodeDone done) {
  _ping->_getShortestPing(_vm->areaResult, std::move(done));
}

// --- connect click ---

void HomePage::_openConnect() {
  auto& manager = OpenConnectManager::instance();
  // A click while connected, or while a switch of line runs (the circle shows it connected then), drops the
  // line. A switch under way ends with it, here and in the node lists, which may still be waiting for the
  // old line to go down or for the new one: nothing builds a line after the click.
  if (_vm->isConnected() || _isSwitching) {
    if (_isSwitching) endAttempt();
    cancelTimer();
    manager.stopConnectLib();
    _vm->setIsConnected(false);
    eventBus.emit(Events::connectStopped);
    return;
  }
  if (_vm->countdownCount() != 0 || _clickPending) return;

  _clickPending = true;
  const quint64 attempt = _attemptGeneration;
  QPointer<HomePage> self(this);
  manager.getProcessCode(
      [self, attempt](qint64 code) {
        if (!self) return;
        self->_clickPending = false;
        // Nothing to do when the account changed or a switch of line began while the daemon was asked.
        if (self->_vm->isConnected() || self->_vm->countdownCount() != 0 ||
            attempt != self->_attemptGeneration || self->_isSwitching)
          return;
        HomePage* page = self;
        if (code != ProcessCode::down) {
          // The daemon runs a line the page does not show (one left from before, or one a switch brought up
          // after the poll ended): a line that is up is taken up as this page's connection, anything else is
          // stopped. Either way the click shows its effect, and the next one connects.
          if (code == ProcessCode::up) {
            page->_startCheckConnectState();
            page->_tickInFlight = true;
            page->onProcessCode(code, false);
          } else {
            OpenConnectManager::instance().stopConnectLib();
          }
          return;
        }
        // A poll still running from before (it waits for the daemon to go down after an ending code) must not
        // take the new attempt's lines for its own.
        page->cancelTimer();
        page->_vm->setCountdownCount(3);
        page->_countdownTimer = new QTimer(page);
        QObject::connect(page->_countdownTimer, &QTimer::timeout, page, [page] {
          const int count = page->_vm->countdownCount();
          if (count > 1) {
            page->_vm->setCountdownCount(count - 1);
          } else if (page->_countdownTimer) {
            page->_countdownTimer->stop();
            page->_countdownTimer->deleteLater();
            page->_countdownTimer = nullptr;
          }
        });
        page->_countdownTimer->start(page->_options.countdownIntervalMs);

        if (!page->_vm->areaResult) {
          page->_vm->getAreaList(
              [self, attempt](const ResultAreaEntity&) {
                if (!self) return;
                if (self->_mainVM) self->_mainVM->areaResult = self->_vm->areaResult;
                if (attempt == self->_attemptGeneration) self->_checkUser();
              },
              [self, attempt](const ApiException&) {
                if (self && attempt == self->_attemptGeneration) self->stopCountdown();
              },
              // An empty answer or an expired login token: back to idle instead of a count stuck at 1.
              [self, attempt] {
                if (self && attempt == self->_attemptGeneration) self->toIdle();
              });
        } else {
          page->_checkUser();
        }
      },
      [self](const ChannelError&) {
        if (self) self->_clickPending = false;
      });
}

void HomePage::_checkUser() {
  const quint64 attempt = _attemptGeneration;
  QPointer<HomePage> self(this);
  _vm->checkUser(
      [self, attempt](std::optional<CheckUserEntity> r) {
        if (!self || attempt != self->_attemptGeneration) return;
        HomePage* page = self;
        if (r && r->disableNode == 1) {
          page->stopCountdown();
          page->_showDisabledDialog();
          return;
        }
        if (r && r->vipSecond == 0) {
          page->stopCountdown();
          const auto& user = page->_vm->userInfo();
          if (user && user->isGuest == 1)
            page->_showInviteRegisterDialog();
          else
            page->_showRechargeDialog();
          return;
        }
        LoggerUtil::instance().e(QStringLiteral("开始连接--"));
        page->_getShortestPing([self, attempt](std::optional<NodeInfoEntity> node) {
          if (!self || attempt != self->_attemptGeneration) return;
          HomePage* page = self;
          page->_vm->setSelectNodeInfo(node);
          if (node) {
            LoggerUtil::instance().e(QStringLiteral("开始连接, ") + node->toString());
            OpenConnectManager::instance().openConnectLib(*node);
            page->_startCheckConnectState();
            eventBus.emit(Events::switchNode, *node);
          } else {
            page->stopCountdown();
            ToastUtils::showToast(QStringLiteral("没有可用节点"));
          }
        });
      },
      [self, attempt](const ApiException& e) {
        if (!self || attempt != self->_attemptGeneration) return;
        ToastUtils::showToast(e.message);
        self->stopCountdown();
      },
      [self, attempt] {
        if (self && attempt == self->_attemptGeneration) self->toIdle();
      });
}

// --- connect-state poll ---

void HomePage::_startCheckConnectState(bool isShowDialog) {
  cancelTimer();
  _lastCode.reset();
  _timer = new QTimer(this);
  connect(_timer, &QTimer::timeout, this, [this, isShowDialog] { onPollTick(isShowDialog); });
  _timer->start(_options.pollIntervalMs);
}

void HomePage::onPollTick(bool isShowDialog) {
  if (_tickInFlight) return;
  _tickInFlight = true;
  const quint64 generation = _pollGeneration;
  QPointer<HomePage> self(this);
  OpenConnectManager::instance().queryProcessCode(
      [self, generation, isShowDialog](std::optional<qint64> code) {
        if (!self || self->_pollGeneration != generation) return;
        if (code) return self->onProcessCode(*code, isShowDialog);
        // No answer: the host has lost the daemon. A switch or an attempt cannot end well through it, so it
        // ends now (not after ten polls, or a failover to every node in turn), and the poll with it.
        const bool wasSwitching = self->endAttempt();
        self->onProcessCode(ProcessCode::down, isShowDialog);
        if (wasSwitching) eventBus.emit(Events::openConnectFail);
      },
      [self, generation](const ChannelError&) {
        if (self && self->_pollGeneration == generation) self->_tickInFlight = false;
      });
}

void HomePage::onProcessCode(qint64 code, bool isShowDialog) {
  auto& manager = OpenConnectManager::instance();
  // Codes 5, 7 and 8 end the connection with a dialog: they act when they appear, not again at every poll
  // that still sees them (a daemon may report them again after the "stop").
  const bool repeated = _lastCode == code;
  _lastCode = code;
  switch (code) {
    case ProcessCode::up: {
      _switchTicks = 0;
      _retryCount = 0;
      if (_vm->isConnected()) {
        setSwitching(false);
        finishConnectedTick(isShowDialog);
        return;
      }
      const quint64 generation = _pollGeneration;
      QPointer<HomePage> self(this);
      manager.startConnectLib(
          [self, generation, isShowDialog](std::optional<qint64> r) {
            if (!self || self->_pollGeneration != generation) return;
            HomePage* page = self;
            page->_vm->setIsConnected(r == 0);
            // A switch ends only now that the page shows the line it brought up: until then the circle
            // keeps the switch's look rather than showing idle while the line is up.
            page->setSwitching(false);
            page->stopCountdown();
            if (page->_mainVM) page->_mainVM->selectNode = page->_vm->selectNodeInfo();
            if (page->_vm->isConnected()) eventBus.emit(Events::gameOtherList, page->_vm->gameOtherNodes);
            LoggerUtil::instance().e(
                QStringLiteral("连接完成 result： %1 %2")
                    .arg(r ? QString::number(*r) : QStringLiteral("null"),
                         page->_vm->isConnected() ? QStringLiteral("true") : QStringLiteral("false")));
            page->finishConnectedTick(isShowDialog);
          },
          [self, generation](const ChannelError&) {
            if (self && self->_pollGeneration == generation) self->_tickInFlight = false;
          });
      return;
    }
    case ProcessCode::down:
      if (!_vm->isConnected() && !_vm->pingList.isEmpty()) {
        const PingModelEntity next = _vm->pingList.takeFirst();
        _tickInFlight = false;
        _reconnection(next);
        return;
      }
      if (_isSwitching) {
        if (++_switchTicks >= 10) {
          _switchTicks = 0;
          setSwitching(false);
          eventBus.emit(Events::openConnectFail);
        }
      } else {
        manager.stopConnectLib();
        cancelTimer();
        LoadingOverlay::dismiss();
      }
      _retryCount = 0;
      _vm->setIsConnected(false);
      stopCountdown();
      _vm->pingList.clear();
      break;
    case ProcessCode::authFailed:
    case ProcessCode::expired:
    case ProcessCode::forcedOffline:
      if (!repeated) onEndingCode(code);
      break;
    case ProcessCode::retry3:
    case ProcessCode::retry4:
      ++_retryCount;
      if (_retryCount > 5) {
        manager.stopConnectLib();
        break;
      }
      cancelTimer();
      _timer = new QTimer(this);
      _timer->setSingleShot(true);
      connect(_timer, &QTimer::timeout, this, [this, isShowDialog] {
        OpenConnectManager::instance().reconnConnectLib();
        _startCheckConnectState(isShowDialog);
      });
      _timer->start(_retryCount * _options.retryUnitMs);
      return;
    default:
      // For example 1 while the daemon is still starting: the next tick asks again.
      break;
  }
  _tickInFlight = false;
}

void HomePage::onEndingCode(qint64 code) {
  // The connection ends with a dialog, and so does any attempt or switch of line under way, at once: its
  // overlay must not stay over the dialog and the window, nor may a node list build its line afterwards
  // (the failure event ends the lists' switch). The poll keeps running: the daemon's next code, 0 after the
  // "stop", shows the circle idle.
  if (endAttempt()) eventBus.emit(Events::openConnectFail);
  OpenConnectManager::instance().stopConnectLib();
  switch (code) {
    case ProcessCode::authFailed:
      _showAuthFailedDialog();
      break;
    case ProcessCode::expired:
      _showRechargeDialog();
      break;
    default:
      SpUtil::instance().remove(QStringLiteral("token"));
      _vm->guestLogin();
      _showKickOffHintDialog();
      break;
  }
}

void HomePage::finishConnectedTick(bool isShowDialog) {
  // The failover order is dropped once the daemon reports the connection up.
  _vm->pingList.clear();
  if (isShowDialog) LoadingOverlay::dismiss();
  _tickInFlight = false;
}

void HomePage::_reconnection(const PingModelEntity& result) {
  const bool game = ProxyMode::isGameLike(storedProxyMode());
  bool found = false;
  if (const auto* nodes = firstAreaNodes(_vm->areaResult, game)) {
    for (const NodeInfoEntity& node : *nodes)
      if (node.nodeId == result.nodeId) {
        _vm->setSelectNodeInfo(node);
        found = true;
        break;
      }
  }
  if (!found && game && result.nodeId) {
    for (const NodeInfoEntity& copy : _vm->gameOtherNodes)
      if (copy.nodeId == -*result.nodeId) {
        _vm->setSelectNodeInfo(copy);
        break;
      }
  }
  // Neither found: the selected node is connected again.
  const auto selected = _vm->selectNodeInfo();
  if (selected) OpenConnectManager::instance().openConnectLib(*selected);
  _startCheckConnectState();
  if (selected) eventBus.emit(Events::switchNode, *selected);
}

// --- remaining time ---

std::pair<QString, QString> HomePage::remainingTime(std::optional<qint64> vipExpire, qint64 nowMs) {
  const qint64 remaining = remainingMs(vipExpire, nowMs);
  QString unit;
  QString text;
  if (remaining <= 60000) {
    unit = QStringLiteral("分钟");
    text = QStringLiteral("0");
  } else if (const qint64 days = remaining / 86400000; days > 0) {
    unit = QStringLiteral("天");
    text = QString::number(days);
  } else if (const qint64 hours = remaining / 3600000; hours > 0) {
    unit = QStringLiteral("小时");
    text = QString::number(hours);
  } else {
    unit = QStringLiteral("分钟");
    text = QString::number(remaining / 60000);
  }
  std::reverse(text.begin(), text.end());
  return {text, unit};
}

QString HomePage::_calculationTime() {
  const auto& user = _vm->userInfo();
  const auto [text, unit] = remainingTime(user ? user->vipExpire : std::nullopt, _options.nowMs());
  _vm->setDurationUnit(unit);
  return text;
}

// --- layout ---

QString HomePage::accountLabel(const std::optional<UserInfoEntity>& user) {
  if (user && user->isGuest == 1) return QStringLiteral("游客");
  if (user && user->vipLevel == 1) return QStringLiteral("游戏+影音会员");
  return QStringLiteral("影音会员");
}

QString HomePage::modeName(qint64 proxyMode) {
  if (proxyMode == ProxyMode::game) return QStringLiteral("回国游戏模式");
  if (proxyMode == ProxyMode::globalFromVideo || proxyMode == ProxyMode::globalFromGame)
    return QStringLiteral("全局模式");
  return QStringLiteral("回国影音模式");
}

QString HomePage::lineText(const std::optional<NodeInfoEntity>& node, qint64 proxyMode) {
  if (!node) return QStringLiteral("线路：自动");
  const QString name = node->nodeName.value_or(QString());
  if (ProxyMode::isGameLike(proxyMode) && name.contains(QStringLiteral("影音"))) {
    const QStringList parts = name.split(QStringLiteral("影音"));
    if (parts.size() > 1) return QStringLiteral("线路：游戏") + parts[1];
  }
  return QStringLiteral("线路：") + name;
}

void HomePage::buildLayout() {
  auto* stack = new HomeStack;
  _content = stack;

  auto* column = new QVBoxLayout(stack);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(50);

  _userLine = new QLabel(stack);
  _userLine->setObjectName(QStringLiteral("userLine"));
  _userLine->setStyleSheet(QStringLiteral("color:#8FA0DE;font-size:13px;background:transparent;"));
  auto* userRow = new QHBoxLayout;
  userRow->setContentsMargins(0, 0, 18, 0);
  userRow->addStretch();
  userRow->addWidget(_userLine);
  column->addLayout(userRow);
  column->addSpacing(10);

  _durationBoxes = new DurationBoxes(stack);
  auto* boxesRow = new QHBoxLayout;
  boxesRow->setContentsMargins(0, 0, 18, 0);
  boxesRow->addStretch();
  boxesRow->addWidget(_durationBoxes);
  column->addLayout(boxesRow);
  column->addStretch(1);

  _modeBox = new HomeBarBox({16, {}, 0, 15}, stack);
  _modeBox->setObjectName(QStringLiteral("modeBox"));
  _modeBox->setFixedWidth(207);
  column->addWidget(_modeBox, 0, Qt::AlignHCenter);
  column->addSpacing(10);

  // The line box keeps its height while hidden (width 0), so the mode box never moves.
  auto* lineSlot = new QWidget(stack);
  lineSlot->setFixedHeight(40);
  auto* lineRow = new QHBoxLayout(lineSlot);
  lineRow->setContentsMargins(0, 0, 0, 0);
  _lineBox = new HomeBarBox({13, QStringLiteral("assets/images/ic_lightning.png"), 8, 15}, lineSlot);
  _lineBox->setObjectName(QStringLiteral("lineBox"));
  _lineBox->setFixedWidth(0);
  lineRow->addWidget(_lineBox, 0, Qt::AlignHCenter);
  column->addWidget(lineSlot);
  column->addSpacing(90);

  _circle = new ConnectCircle(stack);
  stack->circle = _circle;
  _circle->raise();

  connect(_circle, &ConnectCircle::clicked, this, [this] { _openConnect(); });
  connect(_modeBox, &HomeBarBox::clicked, this, [this] { _showProxyModeDialog(); });
  connect(_lineBox, &HomeBarBox::clicked, this, [] { eventBus.emit(Events::goNodesPage); });

  auto* provider = new ProviderWidget<HomePageVM>(_vm, stack, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(provider);

  _vm->addListener([this] { rebuild(); });
  rebuild();
}

void HomePage::rebuild() {
  _userLine->setText(accountLabel(_vm->userInfo()) + QStringLiteral("剩余时长(") + _vm->durationUnit() +
                     QStringLiteral(")"));
  _durationBoxes->setText(_vm->durationStr());
  _modeBox->setText(QStringLiteral("模式：") + modeName(_vm->proxyMode()));
  // While a switch of line runs the page shows the line being switched, as connected: the daemon is
  // about to run a line (or already runs it), and a click drops it, as it does on a connected line.
  const bool showsConnected = _vm->isConnected() || _isSwitching;
  _lineBox->setFixedWidth(showsConnected ? 207 : 0);
  _lineBox->setText(lineText(_vm->selectNodeInfo(), _vm->proxyMode()));
  // Place the resized pieces at once rather than at the next layout pass, so what is shown (or grabbed)
  // right after a change is already laid out.
  _content->layout()->activate();
  _lineBox->parentWidget()->layout()->activate();
  _circle->setState(showsConnected, _vm->countdownCount());
}
