#include "ui/pages/splash_page.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/api/request_client.h"
#include "core/api/sign_in_account.h"
#include "core/common/open_connect_manager.h"
#include "core/common/routes.h"
#include "core/common/web_addresses.h"
#include "core/model/account_entities.h"
#include "core/model/service_entities.h"
#include "core/utils/assets.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/logger_util.h"
#include "core/utils/platform.h"
#include "core/utils/sp_util.h"
#include "core/utils/startup_trace.h"
#include "core/utils/toast_utils.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/theme.h"

namespace {
const QString kSplashIcon = QStringLiteral("assets/images/splash_icon.png");

// Whether the splash still runs the start-up. Once it has handed over (to the main frame or the login
// page) nothing it started may act any more: no navigation, no dialog, no stored token or user.
bool live(const QPointer<SplashPage>& splash) {
  return splash && !splash->handedOver();
}

QLabel* whiteText(const QString& text, int pixelSize, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("color:white;font-size:%1px;background:transparent;").arg(pixelSize));
  return label;
}
}  // namespace

SplashPage::SplashPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SplashPage"));
  StartupTrace::reportFirstPaint(this, QStringLiteral("splash"));
  // Decoded meanwhile, so that the first frame does not wait for it.
  prefetchAssetPixmap(kSplashIcon);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(60);
  column->addWidget(whiteText(QStringLiteral("Zarvo加速器"), 40, this));
  column->addStretch(1);
  column->addSpacing(50);
  column->addWidget(whiteText(QStringLiteral("帮助海外华人"), 25, this));
  column->addWidget(whiteText(QStringLiteral("加速访问中国应用"), 18, this));
  column->addSpacing(50);

  QPointer<SplashPage> self(this);
  _callback = eventBus.on(Events::goLoginPage, [self](const std::any&) {
    if (!self || self->_deactivated) return;
    self->deactivate();
    Navigator::of(self)->pushNamedAndRemoveUntil(Routes::loginPage, [](const QString&) { return false; });
  });
  QTimer::singleShot(0, this, [this] { _initData(); });
}

SplashPage::~SplashPage() {
  deactivate();
}

void SplashPage::deactivate() {
  if (_deactivated) return;
  _deactivated = true;
  if (_subscription)
    if (auto* connectivity = Platform::connectivity()) connectivity->unsubscribe(_subscription);
  _subscription = 0;
  eventBus.off(Events::goLoginPage, _callback);
}

void SplashPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QLinearGradient gradient(width() / 2.0, 0, width() / 2.0, height());
  gradient.setColorAt(0, Theme::argb(0xFF6D59B0));
  gradient.setColorAt(1, Theme::argb(0xFF2B4285));
  p.fillRect(rect(), gradient);
  const QPixmap icon = assetPixmap(kSplashIcon);
  if (!icon.isNull()) {
    const QSizeF size = icon.deviceIndependentSize();
    p.drawPixmap(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), icon,
                 QRectF(icon.rect()));
  }
}

void SplashPage::_initData() {
  QString error;
  if (!OpenConnectManager::instance().loadLib(&error)) {
    LoggerUtil::instance().e(error);
    return;
  }
  QPointer<SplashPage> self(this);
  SpUtil::instance().init([self] {
    if (!self || self->_deactivated) return;
    if (!SpUtil::instance().getString(QStringLiteral("token")).isEmpty()) {
      HttpUtils().request(
          [self](HttpUtils::Call call) {
            ApiService::instance().getUserInfo(call.then([self](std::optional<UserInfoEntity> user) {
              if (!live(self)) return;
              if (user) SpUtil::instance().setUserInfo(*user);
              self->_getBaseInfo();
            }),
                                               call.errorHandler());
          },
          [self](const ApiException& e) {
            LoggerUtil::instance().e(e.message);
            if (live(self)) self->_getBaseInfo();
          },
          false);
      return;
    }
    // First run: sign in as a guest as soon as there is a network. The subscription reports the current
    // state first, so a machine that is already online starts at once.
    engine::Connectivity* connectivity = Platform::connectivity();
    if (!connectivity) {
      self->_guestLogin(false);
      return;
    }
    self->_subscription = connectivity->subscribe(self, [self](engine::Connectivity::State state) {
      if (self && !self->_deactivated && state != engine::Connectivity::State::None) self->_guestLogin(false);
    });
  });
}

void SplashPage::_guestLogin(bool isRetry) {
  QPointer<SplashPage> self(this);
  HttpUtils().request(
      [self](HttpUtils::Call call) {
        ApiService::instance().guestLogin(
            call.guard([self, call](std::optional<ResultUserInfoEntity> result) {
              // Another attempt may have opened the main frame, or be storing its account, meanwhile: the
              // first account answered is the one kept.
              if (!result || !live(self) || self->_guestAnswered) return call.done();
              // A token without its user would sit beside whatever user is stored, a user without its
              // token would be signed out again at the next start: store neither, and let the attempt
              // fail as an unreadable answer does.
              const SignInAccount account = signInAccount(*result);
              self->_guestAnswered = true;
              // Token and user in one write, without a password: a guest has none, and the password of the
              // member signed in before (whose token the service ended) must not stay beside the guest. An
              // automatic sign-in, kept in memory where the stored account could not be read.
              SpUtil::instance().storeAccount(account.token, account.user, QString(),
                                              AccountChange::Automatic, [self, call] {
                                                if (live(self)) self->_getBaseInfo();
                                                call.done();
                                              });
            }),
            call.errorHandler());
      },
      [self, isRetry](const ApiException& e) {
        LoggerUtil::instance().e(e.message);
        if (!live(self)) return;
        if (isRetry)
          self->_showErrDialog();
        else
          self->_reDoGuestLogin();
      },
      false);
}

void SplashPage::_reDoGuestLogin() {
  QTimer::singleShot(retryDelayMs, this, [this] {
    if (!_deactivated) _guestLogin(true);
  });
}

void SplashPage::_showErrDialog() {
  AlertOptions options;
  options.title = QStringLiteral("连接失败");
  options.message = QStringLiteral("网络异常，无法连接");
  options.okText = QStringLiteral("帮助中心");
  options.cancelText = QStringLiteral("取消");
  Dialogs::showAlert(options, [](DialogResult result) {
    // Whatever the answer, the program ends: without a network it cannot work. When no browser opened the
    // help centre, it ends once the user has read that its address was copied instead.
    if (result == DialogResult::Ok && !Platform::launchUrl(QUrl(WebAddresses::supportChat))) {
      QTimer::singleShot(LoadingOverlay::noticeDuration(), qApp, [] { QCoreApplication::quit(); });
      return;
    }
    QCoreApplication::quit();
  });
}

void SplashPage::_getBaseInfo() {
  QPointer<SplashPage> self(this);
  HttpUtils().request(
      [self](HttpUtils::Call call) {
        ApiService::instance().getBaseInfo(call.then([self](std::optional<BaseInfoEntity> info) {
          if (!info || !live(self)) return;
          if (info->apiUrls) RequestClient::useApiUrls(*info->apiUrls);
          SpUtil::instance().setBaseInfo(*info);
          self->_toMainPage();
        }),
                                           call.errorHandler());
      },
      [self](const ApiException& e) {
        if (!live(self)) return;
        ToastUtils::showToast(e.message);
        self->_toMainPage();
      },
      false);
}

void SplashPage::_toMainPage() {
  if (_deactivated) return;
  // The page leaves the stack now; requests still under way must not navigate again.
  deactivate();
  Navigator::of(this)->pushNamedAndRemoveUntil(Routes::mainPage, [](const QString&) { return false; });
}
