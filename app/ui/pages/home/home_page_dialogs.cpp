// The home page's dialogs, the mode dialog and the mode switch.
#include <QPointer>

#include "core/common/constants.h"
#include "core/common/open_connect_manager.h"
#include "core/common/routes.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/sp_util.h"
#include "core/utils/toast_utils.h"
#include "ui/pages/home/home_page.h"
#include "ui/pages/home/proxy_mode_dialog.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/navigator.h"
#include "ui/widget/invite_register_dialog.h"

namespace {
bool isGuest(const std::optional<UserInfoEntity>& user) {
  return user && user->isGuest == 1;
}
bool isFullMember(const std::optional<UserInfoEntity>& user) {
  return user && user->vipLevel == 1;
}

// An alert with the default "确定" button only, closed by tapping outside.
AlertOptions okOnly(const QString& title, const QString& message) {
  AlertOptions options;
  options.title = title;
  options.message = message;
  return options;
}
}  // namespace

// --- the connect flow's dialogs ---

void HomePage::_showDisabledDialog() {
  Dialogs::showAlert(okOnly(QStringLiteral("提示"), QStringLiteral("您所在地区政策要求，不支持使用此功能")));
}

void HomePage::_showKickOffHintDialog() {
  Dialogs::showAlert(
      okOnly(QStringLiteral("强制下线"), QStringLiteral("您已被强制下线，自动切换游客身份。")));
}

void HomePage::_showAuthFailedDialog() {
  QPointer<HomePage> self(this);
  Dialogs::showAlert({QStringLiteral("提示"), QStringLiteral("用户验证失败，请重新登陆"),
                      QStringLiteral("去登录"), QStringLiteral("取消"), true},
                     [self](DialogResult result) {
                       if (result != DialogResult::Ok || !self) return;
                       if (Navigator* navigator = Navigator::of(self))
                         navigator->pushNamed(Routes::loginPage);
                     });
}

void HomePage::_showRechargeDialog() {
  QPointer<HomePage> self(this);
  Dialogs::showAlert({QStringLiteral("账号过期"), QStringLiteral("您的账号已过期，请续费"),
                      QStringLiteral("去续费"), QStringLiteral("取消"), false},
                     [self](DialogResult result) {
                       if (result != DialogResult::Ok || !self) return;
                       // Not a page of the route table: the navigator's handler shows the purchase tab.
                       if (Navigator* navigator = Navigator::of(self))
                         navigator->pushNamed(Routes::rechargeListPage);
                     });
}

void HomePage::_showInviteRegisterDialog() {
  showInviteRegisterDialog();
}

void HomePage::_showSVIPDialog(bool isGlobal) {
  const QString message = isGlobal
                              ? QStringLiteral("全局模式，中国区应用全部加速，\"游戏+影音会员\"尊享服务。")
                              : QStringLiteral("游戏模式，提供游戏专线，\"游戏+影音会员\"尊享服务。");
  Dialogs::showAlert(
      {QStringLiteral("会员提示"), message, QStringLiteral("立即开通"), QStringLiteral("取消"), false},
      [](DialogResult result) {
        if (result == DialogResult::Ok) eventBus.emit(Events::toRecharge);
      });
}

void HomePage::_showRealNameDialog() {
  Dialogs::showAlert(
      {QStringLiteral("用户实名"), QStringLiteral("全局模式需实名认证，请下载手机App进行实名认证"),
       QStringLiteral("立即下载"), QStringLiteral("取消"), false},
      [](DialogResult result) {
        if (result == DialogResult::Ok) eventBus.emit(Events::toRealName);
      });
}

// --- mode dialog ---

void HomePage::_showProxyModeDialog() {
  // The mode stays as it is while a connection attempt or a switch of line runs: the attempt's node choice
  // and failover belong to the mode it started with.
  if (_vm->countdownCount() != 0 || switchUnderWay()) return;
  auto* content = new ProxyModeDialog(_vm->proxyMode());
  QPointer<HomePage> self(this);
  connect(content, &ProxyModeDialog::rowTapped, this, [self, content](int row) {
    // Every row tap first closes the dialog.
    Dialogs::close(content);
    if (self) self->onProxyModeChosen(row);
  });
  Dialogs::showDialog(content, true);
}

void HomePage::onProxyModeChosen(int row) {
  // An attempt or switch that started while the dialog was open keeps its mode too.
  if (_vm->countdownCount() != 0 || switchUnderWay()) return;
  auto& manager = OpenConnectManager::instance();
  auto& sp = SpUtil::instance();
  const qint64 m = _vm->proxyMode();
  const auto& user = _vm->userInfo();
  const bool connected = _vm->isConnected();

  switch (row) {
    case ProxyModeDialog::video:
      if (m == ProxyMode::video) return;
      sp.setProxyMode(ProxyMode::video);
      if (connected) {
        if (m == ProxyMode::game || m == ProxyMode::globalFromGame)
          _switchProxy(ProxyMode::video);
        else if (m == ProxyMode::globalFromVideo)
          manager.setProxyMode(ProxyMode::video);  // same line kind: only the mode changes
      }
      _vm->setProxyMode(ProxyMode::video);
      return;
    case ProxyModeDialog::game:
      if (m == ProxyMode::game) return;
      if (isGuest(user)) return _showInviteRegisterDialog();
      if (!isFullMember(user)) return _showSVIPDialog(false);
      sp.setProxyMode(ProxyMode::game);
      if (connected) {
        if (m == ProxyMode::video || m == ProxyMode::globalFromVideo)
          _switchProxy(ProxyMode::game);
        else if (m == ProxyMode::globalFromGame)
          manager.setProxyMode(ProxyMode::game);
      }
      _vm->setProxyMode(ProxyMode::game);
      return;
    case ProxyModeDialog::global: {
      if (m == ProxyMode::globalFromVideo || m == ProxyMode::globalFromGame) return;
      if (isGuest(user)) return _showInviteRegisterDialog();
      if (!isFullMember(user)) return _showSVIPDialog(true);
      if (!user || user->isRealName != 1) return _showRealNameDialog();
      const qint64 mode = m == ProxyMode::game ? ProxyMode::globalFromGame : ProxyMode::globalFromVideo;
      _vm->setProxyMode(mode);
      sp.setProxyMode(mode);
      if (connected) manager.setProxyMode(ProxyMode::forDaemon(mode));  // no new node
      return;
    }
    default:
      return;
  }
}

// --- mode switch ---

void HomePage::_switchProxy(int mode) {
  setSwitching(true);
  LoadingOverlay::show(
      mode == ProxyMode::game ? QStringLiteral("切换回国游戏模式") : QStringLiteral("切换回国影音模式"),
      true);
  OpenConnectManager::instance().stopConnectLib();
  cancelTimer();
  const quint64 attempt = _attemptGeneration;
  QPointer<HomePage> self(this);
  _getShortestPing([self, attempt](std::optional<NodeInfoEntity> node) {
    // A switch that ended meanwhile (a logout) builds nothing.
    if (!self || attempt != self->_attemptGeneration) return;
    HomePage* page = self;
    page->_vm->setSelectNodeInfo(node);
    if (node) {
      OpenConnectManager::instance().openConnectLib(*node);
      page->_startCheckConnectState(true);
      eventBus.emit(Events::switchNode, *node);
      eventBus.emit(Events::gameOtherList, page->_vm->gameOtherNodes);
    } else {
      // The connection was stopped above and no node replaces it: the page returns to idle and the
      // switch is over, so the next click connects at once and no later poll counts switch ticks.
      page->setSwitching(false);
      page->_switchTicks = 0;
      page->_vm->setIsConnected(false);
      page->stopCountdown();
      // The toast takes the overlay's place and ends with it; no poll runs until the next connect.
      ToastUtils::showToast(QStringLiteral("没有可用节点"));
    }
  });
}
