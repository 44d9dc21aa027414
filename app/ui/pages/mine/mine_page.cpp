#include "ui/pages/mine_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/api/api_exception.h"
#include "core/api/api_service.h"
#include "core/api/device_info_provider.h"
#include "core/api/http_utils.h"
#include "core/common/event_bus.h"
#include "core/common/open_connect_manager.h"
#include "core/common/routes.h"
#include "core/provider/provider_widget.h"
#include "core/utils/assets.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/logger_util.h"
#include "core/utils/remaining_time.h"
#include "core/utils/sp_util.h"
#include "core/utils/toast_utils.h"
#include "ui/pages/purchase/link_label.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/navigator.h"
#include "ui/widget/elided_label.h"

namespace {
constexpr quint32 kCard = 0xFF2E3B67;
constexpr quint32 kLilac = 0xFF8FA0DE;
constexpr quint32 kTag = 0xFF6B60E7;
constexpr quint32 kWhite = 0xFFFFFFFF;

void toastError(const ApiException& error) {
  ToastUtils::showToast(error.message);
}

QLabel* textLabel(const QString& text, int pixelSize, quint32 color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(labelStyle(color, pixelSize));
  return label;
}

// A one-line text that never widens its column: what does not fit is cut at the right.
QLabel* clippedLabel(const QString& text, int pixelSize, quint32 color, QWidget* parent) {
  QLabel* label = textLabel(text, pixelSize, color, parent);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setMinimumWidth(1);
  return label;
}

// A flat text button: the text centred with 8 of room on each side, at least 64 wide, so even an empty
// text leaves an area to tap.
LinkLabel* textButton(const QString& text, int pixelSize, quint32 color, int height, QWidget* parent) {
  auto* button = new LinkLabel(text, parent);
  button->setTextFormat(Qt::PlainText);
  button->setStyleSheet(labelStyle(color, pixelSize) + QStringLiteral("padding:0 8px;"));
  button->setAlignment(Qt::AlignCenter);
  button->setMinimumWidth(64);
  button->setFixedHeight(height);
  return button;
}

QWidget* cardBox(const QString& name, QWidget* parent) {
  auto* card = new QWidget(parent);
  card->setObjectName(name);
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral("#%1{background:%2;}").arg(name, QColor::fromRgba(kCard).name()));
  card->setFixedHeight(104);
  return card;
}
}  // namespace

MinePage::MinePage(QWidget* parent) : MinePage(Options{}, parent) {}

MinePage::MinePage(Options options, QWidget* parent)
    : QWidget(parent), _vm(std::make_shared<MinePageVM>()), _options(std::move(options)) {
  setObjectName(QStringLiteral("MinePage"));
  if (!_options.nowMs) _options.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
  // Known at once here, so the body is built once with it.
  _macId = _getMacId();
  buildBody();

  LoadingOverlay::show(HttpUtils::loadingText);
  // The model, not the page, carries the chain: the entry overlay must come down even when the page went.
  std::shared_ptr<MinePageVM> vm = _vm;
  auto dismiss = [] { LoadingOverlay::dismiss(); };
  vm->getUserInfo(
      [vm, dismiss] {
        vm->getDeviceList(vm->userInfo ? vm->userInfo->userName : std::nullopt, dismiss, toastError, dismiss);
      },
      toastError, dismiss);
}

QString MinePage::_getMacId() {
  return ApiService::deviceInfoProvider()->machineGuid();
}

QString MinePage::_calculationTime(std::optional<qint64> vipExpire, qint64 nowMs) {
  const qint64 remaining = remainingMs(vipExpire, nowMs);
  if (remaining <= 60000) return QStringLiteral("0分钟");
  if (const qint64 days = remaining / 86400000; days > 0) return QString::number(days) + QStringLiteral("天");
  if (const qint64 hours = remaining / 3600000; hours > 0)
    return QString::number(hours) + QStringLiteral("小时");
  return QString::number(remaining / 60000) + QStringLiteral("分钟");
}

// --- layout ---

void MinePage::buildBody() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("mineBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(20, 40, 0, 0);
  header->setSpacing(0);
  header->addWidget(textLabel(QStringLiteral("账户信息"), 20, kWhite, body), 0, Qt::AlignBottom);
  header->addStretch(1);
  LinkLabel* logoutButton = textButton(QStringLiteral("退出登录"), 13, kLilac, 36, body);
  logoutButton->setObjectName(QStringLiteral("logoutButton"));
  connect(logoutButton, &LinkLabel::tapped, this, [this] { _showLogoutDialog(); });
  header->addWidget(logoutButton, 0, Qt::AlignBottom);
  column->addLayout(header);
  column->addSpacing(20);

  column->addWidget(buildCards());

  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(20, 20, 0, 15);
  titleRow->addWidget(textLabel(QStringLiteral("我的设备"), 16, kWhite, body));
  titleRow->addStretch(1);
  column->addLayout(titleRow);

  auto* scroll = new QScrollArea(body);
  scroll->setObjectName(QStringLiteral("deviceList"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  _deviceList = new QWidget;
  _deviceRows = new QVBoxLayout(_deviceList);
  _deviceRows->setContentsMargins(20, 0, 20, 0);
  _deviceRows->setSpacing(1);
  _deviceRows->addStretch(1);
  scroll->setWidget(_deviceList);
  // setWidget turns the background on; the page shows through instead.
  _deviceList->setAutoFillBackground(false);
  column->addWidget(scroll, 1);
  column->addSpacing(20);

  auto* provider = new ProviderWidget<MinePageVM>(_vm, body, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(provider);

  _vm->addListener([this] {
    if (_vm->devices.size() != _builtDevices) rebuildDevices();
  });
  rebuildDevices();
}

QWidget* MinePage::buildCards() {
  const auto& user = _vm->userInfo;
  auto* cards = new QWidget;
  auto* row = new QHBoxLayout(cards);
  row->setContentsMargins(20, 0, 20, 0);
  row->setSpacing(14);

  // Account card.
  QWidget* account = cardBox(QStringLiteral("accountCard"), cards);
  auto* a = new QVBoxLayout(account);
  a->setContentsMargins(10, 10, 10, 10);
  a->setSpacing(0);
  QLabel* name = clippedLabel(user ? user->userName.value_or(QString()) : QString(), 14, kWhite, account);
  name->setObjectName(QStringLiteral("userName"));
  a->addWidget(name);
  a->addSpacing(5);
  const QString id = user && user->userId ? QString::number(*user->userId) : QString();
  QLabel* idLabel = clippedLabel(QStringLiteral("ID:") + id, 13, kLilac, account);
  idLabel->setObjectName(QStringLiteral("userId"));
  a->addWidget(idLabel);
  a->addSpacing(8);
  auto* accountRow = new QHBoxLayout;
  auto* userIcon = new QLabel(account);
  userIcon->setPixmap(assetPixmap(QStringLiteral("assets/images/ic_user_s.png")));
  userIcon->setStyleSheet(QStringLiteral("background:transparent;"));
  accountRow->addWidget(userIcon, 0, Qt::AlignVCenter);
  accountRow->addStretch(1);
  LinkLabel* modify = textButton(QStringLiteral("修改密码"), 13, kLilac, 30, account);
  modify->setObjectName(QStringLiteral("modifyPasswordButton"));
  connect(modify, &LinkLabel::tapped, this, [this] {
    if (Navigator* navigator = Navigator::of(this)) navigator->pushNamed(Routes::modifyPasswordPage);
  });
  accountRow->addWidget(modify, 0, Qt::AlignVCenter);
  a->addLayout(accountRow);
  a->addStretch(1);
  row->addWidget(account, 1);

  // Membership card.
  QWidget* member = cardBox(QStringLiteral("memberCard"), cards);
  auto* m = new QVBoxLayout(member);
  m->setContentsMargins(10, 10, 10, 10);
  m->setSpacing(0);
  QLabel* level =
      clippedLabel(user && user->vipLevel == 1 ? QStringLiteral("游戏+影音会员") : QStringLiteral("影音会员"),
                   14, kWhite, member);
  level->setObjectName(QStringLiteral("memberLevel"));
  m->addWidget(level);
  m->addSpacing(5);
  QLabel* remaining =
      clippedLabel(QStringLiteral("剩余时长：") +
                       _calculationTime(user ? user->vipExpire : std::nullopt, _options.nowMs()),
                   13, kLilac, member);
  remaining->setObjectName(QStringLiteral("remainingTime"));
  m->addWidget(remaining);
  m->addSpacing(8);
  auto* memberRow = new QHBoxLayout;
  auto* memberIcon = new QLabel(member);
  memberIcon->setPixmap(assetPixmap(QStringLiteral("assets/images/ic_member_s.png")));
  memberIcon->setStyleSheet(QStringLiteral("background:transparent;"));
  memberRow->addWidget(memberIcon, 0, Qt::AlignVCenter);
  memberRow->addStretch(1);
  LinkLabel* renew = textButton(QStringLiteral("续费会员"), 13, kLilac, 30, member);
  renew->setObjectName(QStringLiteral("renewButton"));
  connect(renew, &LinkLabel::tapped, this, [] { eventBus.emit(Events::goPurchasePage); });
  memberRow->addWidget(renew, 0, Qt::AlignVCenter);
  m->addLayout(memberRow);
  m->addStretch(1);
  row->addWidget(member, 1);
  return cards;
}

bool MinePage::isOwnDevice(const MinePageVM::Device& device) const {
  return device && device->macId && *device->macId == _macId;
}

void MinePage::rebuildDevices() {
  _builtDevices = int(_vm->devices.size());
  while (_deviceRows->count() > 1) {
    QLayoutItem* item = _deviceRows->takeAt(0);
    delete item->widget();
    delete item;
  }
  const bool guest = _vm->userInfo && _vm->userInfo->isGuest == 1;
  int index = 0;
  for (const MinePageVM::Device& device : _vm->devices) {
    auto* row = new QWidget(_deviceList);
    row->setObjectName(QStringLiteral("deviceRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QStringLiteral("#deviceRow{background:%1;}").arg(QColor::fromRgba(kCard).name()));
    row->setFixedHeight(47);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 0, 0, 0);
    line->setSpacing(0);
    // A long name ends in "…" and leaves the row's room to the tag and "下线".
    auto* name = new ElidedLabel(device->devName.value_or(QString()), row);
    name->setStyleSheet(labelStyle(kWhite, 13));
    name->setObjectName(QStringLiteral("deviceName"));
    line->addWidget(name, 0, Qt::AlignVCenter);
    line->addSpacing(10);
    QLabel* tag = textLabel(QStringLiteral("本机设备"), 12, kWhite, row);
    tag->setObjectName(QStringLiteral("ownDeviceTag"));
    tag->setAlignment(Qt::AlignCenter);
    tag->setStyleSheet(labelStyle(kWhite, 12) +
                       QStringLiteral("background:%1;").arg(QColor::fromRgba(kTag).name()));
    tag->setFixedSize(isOwnDevice(device) ? 58 : 0, 19);
    line->addWidget(tag, 0, Qt::AlignVCenter);
    line->addStretch(1);
    LinkLabel* action = textButton(guest ? QString() : QStringLiteral("下线"), 13, kLilac, 36, row);
    action->setObjectName(QStringLiteral("deviceAction"));
    connect(action, &LinkLabel::tapped, this, [this, device] { onDeviceAction(device); });
    line->addWidget(action, 0, Qt::AlignVCenter);
    _deviceRows->insertWidget(index++, row);
  }
}

// --- removal and logout ---

void MinePage::onDeviceAction(const MinePageVM::Device& device) {
  if (isOwnDevice(device))
    _showLogoutDialog();
  else
    _showKickDialog(device);
}

void MinePage::_showKickDialog(const MinePageVM::Device& device) {
  AlertOptions options;
  options.title = QStringLiteral("移除设备");
  options.message = device ? device->devName.value_or(QString()) : QString();
  options.cancelText = QStringLiteral("取消");
  std::shared_ptr<MinePageVM> vm = _vm;
  Dialogs::showAlert(options, [vm, device](DialogResult result) {
    if (result != DialogResult::Ok) return;
    vm->removeDevice(
        device, false, [] {},
        [](const ApiException& error) {
          LoadingOverlay::dismiss();
          ToastUtils::showToast(error.message);
        });
  });
}

void MinePage::_showLogoutDialog() {
  if (!_vm->userInfo) return;
  AlertOptions options;
  options.title = QStringLiteral("提示");
  options.message = QStringLiteral("确定退出登录");
  options.cancelText = QStringLiteral("取消");
  std::shared_ptr<MinePageVM> vm = _vm;
  Dialogs::showAlert(options, [vm](DialogResult result) {
    if (result == DialogResult::Ok) logout(vm);
  });
}

void MinePage::logout(const std::shared_ptr<MinePageVM>& vm) {
  const QString macId = _getMacId();
  MinePageVM::Device own;
  for (const MinePageVM::Device& device : vm->devices)
    if (device->macId && *device->macId == macId) {
      own = device;
      break;
    }
  // This computer is not among the account's devices: nothing to take off, the login stays.
  if (!own) return;

  // The overlay covers the wait for the connection's state too, so the steps run in one stretch; and they
  // reach their end even when the page goes meanwhile, or the service would have signed this computer out
  // while the client kept the old token, user and password.
  LoadingOverlay::show();
  constexpr auto stillCall = MinePageVM::AfterDispose::StillCall;
  OpenConnectManager::instance().getProcessCode(
      [vm, own](qint64 code) {
        if (code == 2) OpenConnectManager::instance().stopConnectLib();
        vm->removeDevice(
            own, true,
            [vm] {
              // Token, user and password go in one write: the user's own sign-out.
              SpUtil::instance().clearAccount(AccountChange::ByUser);
              vm->guestLogin([] { eventBus.emit(Events::refreshRechargeList); }, toastError, stillCall);
            },
            toastError, stillCall);
      },
      [](const ChannelError& error) {
        // Without the connection's state the logout cannot know whether to stop it first; it ends here.
        LoadingOverlay::dismiss();
        LoggerUtil::instance().e(QStringLiteral("logout: process code unavailable: ") + error.message);
      });
}
