#include "ui/pages/login_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantMap>

#include "core/common/routes.h"
#include "core/common/web_addresses.h"
#include "core/provider/provider_widget.h"
#include "core/utils/sp_util.h"
#include "core/utils/toast_utils.h"
#include "core/viewmodel/login_page_vm.h"
#include "ui/pages/login/auth_widgets.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/theme.h"
#include "ui/widget/elided_label.h"

namespace {

constexpr QRgb kBoxFill = 0xFF2E3B67;

AuthInputBox* inputRow(QWidget* parent) {
  return new AuthInputBox(41, kBoxFill, 4, parent);
}

// The white box of the device-limit dialog: title, close icon, explanation and the device rows.
class DeviceLimitBox : public QWidget {
 public:
  DeviceLimitBox(int width, QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("deviceLimitDialog"));
    setFixedSize(width, 300);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), 15, 15);
  }
};

// The close icon (20): an X.
class CloseIcon : public QWidget {
 public:
  CloseIcon(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("closeIcon"));
    setFixedSize(20, 20);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::argb(0xFF111111), 1.8);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(5, 5), QPointF(15, 15));
    p.drawLine(QPointF(15, 5), QPointF(5, 15));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
  }

 private:
  std::function<void()> _onTap;
};

// One device row, 60 high: a divider on top, the device name and "下线" (the only part that takes taps).
QWidget* deviceRow(const DeviceInfoEntity& device, std::function<void()> onOffline, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("deviceRow"));
  row->setFixedHeight(60);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(authDivider(0xFFE6E5ED, row));
  auto* line = new QHBoxLayout;
  line->setContentsMargins(0, 0, 0, 0);
  // A long name ends in "…" clear of "下线"; the whole name is its tooltip.
  line->setSpacing(12);
  auto* name = new ElidedLabel(device.devName.value_or(QString()), row);
  name->setObjectName(QStringLiteral("deviceName"));
  styleAuthLabel(name, 16, 0xFF666666);
  line->addWidget(name, 1);
  auto* offline = new AuthTapLabel(QStringLiteral("下线"), std::move(onOffline), row);
  offline->setObjectName(QStringLiteral("offlineButton"));
  styleAuthLabel(offline, 16, 0xFF5952A3);
  line->addWidget(offline);
  column->addLayout(line, 1);
  return row;
}

}  // namespace

LoginPage::LoginPage(bool isRegister, QWidget* parent)
    : QWidget(parent), isRegister(isRegister), _vm(std::make_shared<LoginPageVM>(isRegister)) {
  setObjectName(QStringLiteral("LoginPage"));
  buildLayout();
  const QString stored = SpUtil::instance().getString(QStringLiteral("username"));
  if (!stored.isEmpty()) _userNameController->setText(stored);
  _vm->addListener([this] { rebuild(); });
  rebuild();
}

void LoginPage::buildLayout() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("loginBody"));
  auto* column = authPageColumn(body, QStringLiteral("用户登录"));

  // Tabs: 0 e-mail, 1 phone.
  auto* tabs = new QHBoxLayout;
  tabs->setContentsMargins(0, 0, 0, 0);
  tabs->setSpacing(0);
  _emailTab = new AuthTab(
      {16, 27, false}, [this] { onTabTapped(0); }, body);
  _emailTab->setObjectName(QStringLiteral("emailTab"));
  _phoneTab = new AuthTab(
      {16, 29, false}, [this] { onTabTapped(1); }, body);
  _phoneTab->setObjectName(QStringLiteral("phoneTab"));
  tabs->addWidget(_emailTab, 1);
  tabs->addWidget(_phoneTab, 1);
  column->addLayout(tabs);
  column->addWidget(authDivider(AuthStyle::kDivider, body));
  column->addSpacing(30);

  // Account.
  auto* account = inputRow(body);
  _areaSelector = new AreaCodeSelector(
      13, AreaCodeSelector::Arrow::Painted, [this] { onAreaCodeTapped(); }, account);
  account->row()->addWidget(_areaSelector);
  // The gap after the selector is the row's spacing, so it goes with the selector on the e-mail tab.
  account->row()->setSpacing(8);
  _userNameController = authField(QString(), 13, false, account);
  _userNameController->setObjectName(QStringLiteral("userNameField"));
  account->row()->addWidget(_userNameController, 1);
  column->addLayout(authInsetRow(account));

  // Verification code; hidden, it takes no room.
  _codeRow = new QWidget(body);
  _codeRow->setObjectName(QStringLiteral("codeRow"));
  auto* codeColumn = new QVBoxLayout(_codeRow);
  codeColumn->setContentsMargins(AuthStyle::kInset, 16, AuthStyle::kInset, 0);
  auto* codeBox = inputRow(_codeRow);
  _codeController = authCodeField(
      codeBox, 13, 7, [this] { onSendCodeTapped(); }, &_sendButton);
  codeColumn->addWidget(codeBox);
  column->addWidget(_codeRow);

  // Password.
  column->addSpacing(16);
  _passwordController = addAuthField(column, inputRow(body), QStringLiteral("输入6-20位密码"), 13, true,
                                     QStringLiteral("passwordField"));

  // Agreement: tick and text toggle; the two links open their pages. The tick's box has room for its focus
  // ring on each side, so the image itself stays at the inset, 6 before the text.
  column->addSpacing(16);
  auto* agreement = new QHBoxLayout;
  agreement->setContentsMargins(AuthStyle::kInset - AuthTick::kRingRoom, 0, AuthStyle::kInset, 0);
  agreement->setSpacing(0);
  _tick = new AuthTick([this] { onAgreeTapped(); }, body);
  _tick->setObjectName(QStringLiteral("agreeTick"));
  agreement->addWidget(_tick, 0, Qt::AlignVCenter);
  agreement->addSpacing(6 - AuthTick::kRingRoom);
  auto* agreeText = new AuthTapLabel(
      QStringLiteral("已阅读并同意Zarvo加速器"), [this] { onAgreeTapped(); }, body);
  agreeText->setObjectName(QStringLiteral("agreeText"));
  styleAuthLabel(agreeText, 13, AuthStyle::kHint);
  agreement->addWidget(agreeText, 0, Qt::AlignVCenter);
  auto* terms = new AuthTapLabel(
      QStringLiteral("服务条款"), [this] { onTermsTapped(); }, body);
  terms->setObjectName(QStringLiteral("termsLink"));
  styleAuthLabel(terms, 13, 0xFFFFFFFF);
  agreement->addWidget(terms, 0, Qt::AlignVCenter);
  agreement->addWidget(authLabel(QStringLiteral("和"), 13, AuthStyle::kHint, body), 0, Qt::AlignVCenter);
  auto* privacy = new AuthTapLabel(
      QStringLiteral("隐私协议"), [this] { onPrivacyTapped(); }, body);
  privacy->setObjectName(QStringLiteral("privacyLink"));
  styleAuthLabel(privacy, 13, 0xFFFFFFFF);
  agreement->addWidget(privacy, 0, Qt::AlignVCenter);
  agreement->addStretch(1);
  column->addLayout(agreement);

  for (QWidget* control :
       std::initializer_list<QWidget*>{_userNameController, _codeController, _passwordController, _tick})
    submitOnEnter(control, [this] { onSubmitTapped(); });

  // Submit.
  column->addSpacing(20);
  auto* submit = authActionButton(
      QString(), 41, [this] { onSubmitTapped(); }, &_submitLabel, body);
  submit->setObjectName(QStringLiteral("submitButton"));
  _submitLabel->setObjectName(QStringLiteral("submitLabel"));
  column->addLayout(authInsetRow(submit));

  // Links in three cells of equal width; a hidden cell keeps its width.
  auto* links = new QHBoxLayout;
  links->setContentsMargins(0, 0, 0, 0);
  links->setSpacing(0);
  auto link = [&](const QString& text, const QString& name, std::function<void()> onTap) {
    auto* label = new AuthTapLabel(text, std::move(onTap), body);
    label->setObjectName(name);
    styleAuthLabel(label, 13, AuthStyle::kHint);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumHeight(36);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    links->addWidget(label, 1, Qt::AlignVCenter);
    return label;
  };
  _forgotLink =
      link(QStringLiteral("忘记密码"), QStringLiteral("forgotLink"), [this] { onForgotPasswordTapped(); });
  _loginLink = link(QStringLiteral("用户登录"), QStringLiteral("loginLink"), [this] { onModeLinkTapped(); });
  _registerLink =
      link(QStringLiteral("立即注册"), QStringLiteral("registerLink"), [this] { onModeLinkTapped(); });
  column->addLayout(links, 1);

  auto* provider = new ProviderWidget<LoginPageVM>(_vm, body, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(provider);
}

void LoginPage::rebuild() {
  const bool phone = _vm->loginType() == 1;
  const bool reg = _vm->isRegister();
  const QString action = reg ? QStringLiteral("注册") : QStringLiteral("登录");
  _emailTab->setText(QStringLiteral("邮箱") + action);
  _phoneTab->setText(QStringLiteral("手机号") + action);
  _emailTab->setSelected(!phone);
  _phoneTab->setSelected(phone);
  _areaSelector->setVisible(phone);
  _areaSelector->setCode(_vm->areaCode());
  _userNameController->setPlaceholderText(phone ? QStringLiteral("输入手机号") : QStringLiteral("输入邮箱"));
  _codeRow->setVisible(_vm->codeRequired());
  _sendButton->setCountDown(_vm->countDown());
  _tick->setTicked(_vm->isAgree());
  _submitLabel->setText(action);
  _forgotLink->setVisible(!reg);
  _registerLink->setVisible(!reg);
  _loginLink->setVisible(reg);
}

// --- taps ---

void LoginPage::onTabTapped(int loginType) {
  if (_vm->loginType() == loginType) return;
  _vm->setLoginType(loginType);
  _userNameController->clear();
}

void LoginPage::onModeLinkTapped() {
  _vm->setIsRegister(!_vm->isRegister());
}

void LoginPage::onForgotPasswordTapped() {
  if (auto* navigator = Navigator::of(this)) navigator->pushNamed(Routes::resetPasswordPage);
}

void LoginPage::onAgreeTapped() {
  _vm->setIsAgree(!_vm->isAgree());
}

void LoginPage::onAreaCodeTapped() {
  QPointer<LoginPage> self(this);
  pickAreaCode(this, [self](const QString& code) {
    if (self) self->_vm->setAreaCode(code);
  });
}

void LoginPage::onTermsTapped() {
  if (auto* navigator = Navigator::of(this))
    navigator->pushNamed(Routes::webViewPage,
                         QVariantMap{{QStringLiteral("webUrl"), WebAddresses::termsOfService},
                                     {QStringLiteral("title"), QStringLiteral("服务条款")}});
}

void LoginPage::onPrivacyTapped() {
  if (auto* navigator = Navigator::of(this))
    navigator->pushNamed(Routes::webViewPage,
                         QVariantMap{{QStringLiteral("webUrl"), WebAddresses::privacyPolicy},
                                     {QStringLiteral("title"), QStringLiteral("隐私协议")}});
}

void LoginPage::onSendCodeTapped() {
  sendAuthCode(this, _vm.get(), _userNameController->text().trimmed(), QStringLiteral("请输入用户名"));
}

void LoginPage::onSubmitTapped() {
  if (!_vm->isAgree()) return ToastUtils::showToast(QStringLiteral("请阅读并同意服务条款和隐私协议"));
  const QString account = _userNameController->text().trimmed();
  const QString password = _passwordController->text();
  QPointer<LoginPage> self(this);
  auto onDone = [self] {
    if (self) self->closeWithSuccess();
  };
  if (_vm->isRegister()) {
    if (account.isEmpty())
      return ToastUtils::showToast(_vm->loginType() == 1 ? QStringLiteral("请输入手机号")
                                                         : QStringLiteral("请输入邮箱"));
    const QString code = _codeController->text().trimmed();
    if (_vm->codeRequired() && code.isEmpty()) return ToastUtils::showToast(QStringLiteral("请输入验证码"));
    if (password.size() < 6 || password.size() > 20)
      return ToastUtils::showToast(QStringLiteral("请输入6-20位密码"));
    _vm->registerAccount(account, password, code, onDone,
                         [](const ApiException& error) { ToastUtils::showToast(error.message); });
    return;
  }
  if (account.isEmpty()) return ToastUtils::showToast(QStringLiteral("请输入用户名"));
  if (password.isEmpty()) return ToastUtils::showToast(QStringLiteral("请输入密码"));
  _vm->login(account, password, 0, onDone, [self, account](const ApiException& error) {
    // The device-limit flow needs the page; once it is gone there is nothing to choose on.
    if (error.code == kDeviceLimitCode) {
      if (self) self->_showDeviceListDialog(account);
      return;
    }
    ToastUtils::showToast(error.message);
  });
}

void LoginPage::closeWithSuccess() {
  auto* navigator = Navigator::of(this);
  if (!navigator || navigator->currentPage() != this) return;
  if (navigator->canPop())
    navigator->pop(true);
  else
    navigator->pushNamedAndRemoveUntil(Routes::mainPage, [](const QString&) { return false; });
}

// --- device limit ---

void LoginPage::_showDeviceListDialog(const QString& userName) {
  QPointer<LoginPage> self(this);
  _vm->getDeviceList(
      userName,
      [self](std::optional<QList<DeviceInfoEntity>> devices) {
        // No list: nothing to offer. A page that is gone opens no dialog.
        if (!devices || !self) return;
        self->openDeviceDialog(*devices);
      },
      [](const ApiException& error) { ToastUtils::showToast(error.message); });
}

void LoginPage::openDeviceDialog(const QList<DeviceInfoEntity>& devices) {
  QWidget* host = Dialogs::host() ? Dialogs::host() : window();
  auto* box = new DeviceLimitBox(host->height() / 2);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(16, 14, 12, 0);
  column->setSpacing(0);

  auto* titleRow = new QGridLayout;
  titleRow->setContentsMargins(0, 0, 0, 0);
  auto* title = authLabel(QStringLiteral("登录设备限制"), 18, 0xFF111111, box, true);
  title->setObjectName(QStringLiteral("deviceDialogTitle"));
  titleRow->addWidget(title, 0, 0, Qt::AlignHCenter | Qt::AlignVCenter);
  auto* close = new CloseIcon([box] { Dialogs::close(box); }, box);
  titleRow->addWidget(close, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  column->addLayout(titleRow);
  column->addSpacing(10);

  auto* message =
      authLabel(QStringLiteral("当前登录设备已超过限制，请从已登录设备中选择下线设备"), 14, 0xFF111111, box);
  message->setWordWrap(true);
  column->addWidget(message);
  column->addSpacing(8);

  auto* scroll = new QScrollArea(box);
  scroll->setObjectName(QStringLiteral("deviceList"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("deviceListContent"));
  list->setStyleSheet(QStringLiteral("#deviceListContent{background:transparent;}"));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 4, 0);
  rows->setSpacing(0);
  QPointer<LoginPage> self(this);
  for (const DeviceInfoEntity& device : devices) {
    const std::optional<qint64> devId = device.devId;
    rows->addWidget(deviceRow(
        device,
        [self, box, devId] {
          Dialogs::close(box);
          // A device without an id cannot be signed out by a repeated login.
          if (self && devId) self->_loginRemoveDevice(*devId);
        },
        list));
  }
  rows->addStretch(1);
  scroll->setWidget(list);
  scroll->viewport()->setAutoFillBackground(false);
  list->setAutoFillBackground(false);
  column->addWidget(scroll, 1);

  Dialogs::showDialog(box, true);
}

void LoginPage::_loginRemoveDevice(qint64 devId) {
  QPointer<LoginPage> self(this);
  _vm->login(
      _userNameController->text().trimmed(), _passwordController->text(), devId,
      [self] {
        if (self) self->closeWithSuccess();
      },
      // A second device-limit refusal is only shown.
      [](const ApiException& error) { ToastUtils::showToast(error.message); });
}
