// The whole application at start-up: the host's main window with the engine view loads the App library
// and runs its entry point, the host's plug-ins and channel handler serve it, the host's daemon client
// talks to the helper daemon (the real program, on a socket under a private root), and the App's base
// addresses point at the fake service.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "core/api/request_client.h"
#include "core/common/web_addresses.h"
#include "core/my_app.h"
#include "core/utils/loading_overlay.h"
#include "engine/engine_view.h"
#include "engine/platform_services.h"
#include "fakes/fake_service.h"
#include "host/app_delegate.h"
#include "host/host_thread.h"
#include "host/main_window.h"
#include "host/xpc_client.h"
#include "ipc/daemon_names.h"
#include "ui/start/start_test_support.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/navigator.h"

using namespace start_test;

namespace {

const QString kGuestLogin = QStringLiteral("/api/app/auth/login_guest");
const QString kUserRefresh = QStringLiteral("/api/app/client/sync_userinfo");
const QString kBaseInfo = QStringLiteral("/api/app/base/base_info");

// The helper daemon program built beside this test, serving on <root>/run/<service>/<service>.sock.
class HelperDaemonProcess {
 public:
  bool start(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZARVO_DAEMON_ROOT"), root);
    _process.setProcessEnvironment(env);
    // Its output is not needed; and it must not outlive this test, whatever way the test ends.
    _process.setStandardOutputFile(QProcess::nullDevice());
    _process.setStandardErrorFile(QProcess::nullDevice());
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    _process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zarvo_helperd"), {});
    if (!_process.waitForStarted(5000)) return false;
    const QString socket = ipc::names::socketPath();  // under the root override the suite sets
    return QTest::qWaitFor([&] { return QFile::exists(socket); }, 5000);
  }
  ~HelperDaemonProcess() {
    _process.terminate();
    if (!_process.waitForFinished(3000)) _process.kill();
  }

 private:
  QProcess _process;
};

class RecordingLauncher : public engine::UrlLauncher {
 public:
  bool canLaunch(const QUrl&) const override { return true; }
  bool launch(const QUrl& url) override {
    launched.append(url);
    return opens;
  }
  QList<QUrl> launched;
  bool opens = true;  // false: as a desktop without a browser answers
};

class AppStartTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As the host program names itself: settings and folders follow these names.
    QCoreApplication::setOrganizationName(QStringLiteral("zarvo"));
    QCoreApplication::setApplicationName(QStringLiteral("zarvo_desktop"));
    root = new QTemporaryDir;
    ipc::names::setRootOverride(root->path());
    QDir().mkpath(root->path() + QStringLiteral("/run"));
    daemon = new HelperDaemonProcess;
    ASSERT_TRUE(daemon->start(root->path()));
  }
  static void TearDownTestSuite() {
    delete daemon;
    delete root;
  }

  void SetUp() override {
    openSettings();
    clearAccount();
    ASSERT_TRUE(fake.start());
    ASSERT_TRUE(backup.start());
    // The stored base information names the addresses of a run; here the fake is both.
    primaryBaseUrl = backupBaseUrl = fake.baseUrl();
    RequestClient::instance().resetForTesting();
    LoadingOverlay::dismiss();
  }

  void TearDown() override {
    for (DialogRoute* d : Dialogs::openDialogs()) d->close({});
    // The window overlay lives for the whole process (it does not follow its host's destruction), so it
    // moves out of the App's shell before the window goes.
    static QWidget parking;
    LoadingOverlay::install(&parking);
    window.reset();
    delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Launches as the host program does: window with the engine view, plug-ins and channel, the App's
  // entry point, then the end of launching.
  void launch() {
    clock.start();
    window = std::make_unique<host::MainWindow>();
    delegate = std::make_unique<host::AppDelegate>(&hostThread, [] {});
    delegate->setMainWindow(window.get());
    window->awakeFromNib(engine::Engine::instance().registry(), &hostThread,
                         []() -> host::DaemonCommands& { return host::XPCClient::shared(); });
    ASSERT_TRUE(window->engineView()->run()) << window->engineView()->lastError().toStdString();
    host::AppDelegate* d = delegate.get();
    QTimer::singleShot(0, d, [d] { d->applicationDidFinishLaunching(); });
  }

  MyApp* app() const { return qobject_cast<MyApp*>(window->engineView()->rootWidget()); }
  QStringList routes() const { return app() ? app()->navigator()->routeNames() : QStringList(); }
  bool waitForRoutes(const QStringList& expected, int ms = 10000) {
    return QTest::qWaitFor([&] { return routes() == expected; }, ms);
  }
  QString sidebarText(const char* name) const {
    auto* label = app()->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing>");
  }
  QStringList paths() const {
    QStringList out;
    for (const auto& r : fake.requests()) out.append(r.path);
    return out;
  }

  static inline QTemporaryDir* root = nullptr;
  static inline HelperDaemonProcess* daemon = nullptr;
  FakeService fake;
  FakeService backup;
  host::HostThread hostThread;
  std::unique_ptr<host::AppDelegate> delegate;
  std::unique_ptr<host::MainWindow> window;
  QElapsedTimer clock;
};

TEST_F(AppStartTest, FirstStartSignsInAsGuestAndOpensTheMainFrame) {
  // The base information moves the primary address to a second service and keeps this one as backup.
  Json info = fake.fixtureData(kBaseInfo);
  info["apiUrls"] = Json::array({backup.baseUrl().toStdString(), fake.baseUrl().toStdString()});
  fake.setData(kBaseInfo, info);

  launch();
  ASSERT_TRUE(waitForRoutes({"/mainPage"})) << routes().join(',').toStdString();
  EXPECT_TRUE(window->isVisible());
  const QStringList seen = paths();
  ASSERT_GE(seen.size(), 2);
  EXPECT_EQ(seen.mid(0, 2), (QStringList{kGuestLogin, kBaseInfo}));
  EXPECT_FALSE(seen.contains(kUserRefresh));

  // The guest login: exactly the eleven keys, the empty ones null, this machine's details.
  const RecordedRequest login = fake.requestsTo(kGuestLogin).first();
  const Json body = login.json();
  ASSERT_TRUE(body.is_object());
  QStringList keys;
  for (const auto& [k, v] : body.items()) keys.append(QString::fromStdString(k));
  keys.sort();
  EXPECT_EQ(keys, (QStringList{"appVer", "canalId", "devName", "macId", "ostype", "passwd", "regType",
                               "removeId", "sysLan", "sysVer", "userName"}));
  for (const char* k : {"userName", "passwd", "regType", "removeId"}) EXPECT_TRUE(body[k].is_null()) << k;
  EXPECT_EQ(body["canalId"], 10000);
  EXPECT_EQ(body["ostype"], 4);
  EXPECT_EQ(body["sysLan"], "zh");
  EXPECT_EQ(body["appVer"], ZARVO_APP_VERSION);
  EXPECT_EQ(body["macId"], QString::fromLatin1(QSysInfo::machineUniqueId()).toStdString());
  ASSERT_TRUE(body["devName"].is_string());
  EXPECT_FALSE(body["devName"].get<std::string>().empty());
  // The machine's model from its firmware, else its host name (this container has no DMI); never the
  // processor type.
  EXPECT_EQ(body["devName"], engine::machineModelName().toStdString());
  EXPECT_NE(body["devName"], QSysInfo::currentCpuArchitecture().toStdString());
  bool digits = false;
  QString::fromStdString(body["sysVer"].get<std::string>()).toInt(&digits);
  EXPECT_TRUE(digits) << body["sysVer"];
  EXPECT_EQ(login.header("ostype"), "4");

  // The base information: asked with the guest's token, "ostype" 2 in the body.
  const RecordedRequest base = fake.requestsTo(kBaseInfo).first();
  EXPECT_EQ(base.json(), (Json{{"canalId", 10000}, {"ostype", 2}}));
  EXPECT_EQ(base.header("token"), "token-guest");

  auto& sp = SpUtil::instance();
  EXPECT_EQ(sp.getString(QStringLiteral("token")), "token-guest");
  ASSERT_TRUE(sp.getUserInfo());
  EXPECT_EQ(sp.getUserInfo()->userName, "guest9001");
  ASSERT_TRUE(sp.getBaseInfo());
  EXPECT_EQ(sp.getBaseInfo()->apiUrls, (QList<QString>{backup.baseUrl(), fake.baseUrl()}));
  EXPECT_EQ(primaryBaseUrl, backup.baseUrl());
  EXPECT_EQ(backupBaseUrl, fake.baseUrl());
  // The address in use stays until a request fails.
  EXPECT_EQ(RequestClient::instance().baseUrl(), fake.baseUrl());

  EXPECT_EQ(sidebarText("userName"), "登录/注册");
  // The page bar reaches the helper daemon through the host: no connection yet, so no node lists.
  QWidget* nodesTab = app()->findChild<QWidget*>(QStringLiteral("tab1"));
  ASSERT_NE(nodesTab, nullptr);
  QTest::mouseClick(nodesTab, Qt::LeftButton, {}, nodesTab->rect().center());
  EXPECT_TRUE(QTest::qWaitFor([] { return LoadingOverlay::currentText() == "加速后才能选择线路"; }, 8000));
  std::printf("first start to the main frame: %lld ms\n", static_cast<long long>(clock.elapsed()));
}

TEST_F(AppStartTest, ToolkitTextsAreChinese) {
  launch();
  ASSERT_NE(app(), nullptr);
  EXPECT_EQ(QLocale().name(), "zh_CN");

  // A text field's own context menu, as a right click shows it: Qt's texts come from its translations.
  QLineEdit field;
  std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) texts.append(action->text());
  }
  const QString all = texts.join(u'|');
  for (const char* chinese : {"剪切", "复制", "粘贴", "全选"}) {
    EXPECT_TRUE(all.contains(QString::fromUtf8(chinese))) << chinese << " in " << all.toStdString();
  }
  EXPECT_FALSE(all.contains(QStringLiteral("Copy"))) << all.toStdString();
}

TEST_F(AppStartTest, StoredTokenRefreshesTheUser) {
  auto& sp = SpUtil::instance();
  sp.putString(QStringLiteral("token"), QStringLiteral("token-1"));
  UserInfoEntity stale;
  stale.userName = QStringLiteral("old name");
  stale.isGuest = 0;
  sp.setUserInfo(stale);

  launch();
  ASSERT_TRUE(waitForRoutes({"/mainPage"})) << routes().join(',').toStdString();
  EXPECT_EQ(paths().mid(0, 2), (QStringList{kUserRefresh, kBaseInfo}));
  EXPECT_FALSE(paths().contains(kGuestLogin));
  const RecordedRequest refresh = fake.requestsTo(kUserRefresh).first();
  EXPECT_EQ(refresh.header("token"), "token-1");
  EXPECT_TRUE(refresh.body.isEmpty());
  ASSERT_TRUE(sp.getUserInfo());
  EXPECT_EQ(sp.getUserInfo()->userName, "user@example.com");
  // The sidebar cuts a name that does not fit its 118 pixels.
  auto* name = app()->findChild<QLabel*>(QStringLiteral("userName"));
  EXPECT_EQ(name->text(), name->fontMetrics().elidedText("user@example.com", Qt::ElideRight, 118));
  EXPECT_EQ(sidebarText("badge"), "游戏+影音会员");
}

TEST_F(AppStartTest, FailedRefreshStillOpensTheMainFrame) {
  auto& sp = SpUtil::instance();
  sp.putString(QStringLiteral("token"), QStringLiteral("token-1"));
  UserInfoEntity stale;
  stale.userName = QStringLiteral("old name");
  stale.isGuest = 0;
  sp.setUserInfo(stale);
  fake.setReply(kUserRefresh, FakeReply::withStatus(502));

  launch();
  ASSERT_TRUE(waitForRoutes({"/mainPage"})) << routes().join(',').toStdString();
  EXPECT_EQ(fake.requestsTo(kBaseInfo).size(), 1);
  EXPECT_EQ(sp.getUserInfo()->userName, "old name");
  EXPECT_EQ(sp.getString(QStringLiteral("token")), "token-1");
  EXPECT_EQ(sidebarText("userName"), "old name");
  EXPECT_NE(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Error);  // logged, not shown
}

TEST_F(AppStartTest, ExpiredTokenOnTheRefreshOpensTheLoginPage) {
  SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("token-old"));
  fake.setReply(kUserRefresh, FakeReply::serviceError(5, QStringLiteral("登录已过期")));

  launch();
  ASSERT_TRUE(waitForRoutes({"/loginPage"})) << routes().join(',').toStdString();
  QTest::qWait(300);
  EXPECT_EQ(routes(), QStringList{"/loginPage"});
  EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "");
  EXPECT_TRUE(fake.requestsTo(kBaseInfo).isEmpty());
  EXPECT_NE(LoadingOverlay::currentText(), "登录已过期");
}

TEST_F(AppStartTest, FailedBaseInformationIsToastedAndTheMainFrameOpens) {
  fake.setReply(kBaseInfo, FakeReply::serviceError(1, QStringLiteral("服务维护中")));
  launch();
  ASSERT_TRUE(waitForRoutes({"/mainPage"})) << routes().join(',').toStdString();
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Toast);
  EXPECT_EQ(LoadingOverlay::currentText(), "服务维护中");
  EXPECT_FALSE(SpUtil::instance().getBaseInfo());
  EXPECT_EQ(primaryBaseUrl, fake.baseUrl());
}

// Entries of the fresh "apiUrls" that the token may not go to (empty, junk, plain http to another host:
// 0.0.0.0 reaches this machine but is no loopback address) are skipped; the valid one becomes the primary.
TEST_F(AppStartTest, BaseInformationUsesOnlyServiceAddresses) {
  Json info = fake.fixtureData(kBaseInfo);
  info["apiUrls"] = Json::array({"", QStringLiteral("http://0.0.0.0:%1").arg(backup.port()).toStdString(),
                                 "junk", backup.baseUrl().toStdString()});
  fake.setData(kBaseInfo, info);
  launch();
  ASSERT_TRUE(waitForRoutes({"/mainPage"})) << routes().join(',').toStdString();
  EXPECT_EQ(primaryBaseUrl, backup.baseUrl());
  EXPECT_EQ(backupBaseUrl, fake.baseUrl());
}

// Runs the application's event loop, as the host's main does, until the program asks to end it or the
// time runs out (exit code -99). `whileRunning` is polled inside the loop.
int runEventLoop(int ms, const std::function<void()>& whileRunning) {
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, whileRunning);
  poll.start(20);
  QTimer::singleShot(ms, qApp, [] { QCoreApplication::exit(-99); });
  return QCoreApplication::exec();
}

// These end the application's event loop; they come last.
// Where no browser opens the help centre, its address is copied, and the program ends once the toast that
// says so has been shown.
TEST_F(AppStartTest, GuestLoginFailingTwiceShowsTheErrorAndEndsTheProgram) {
  enum class Answer { Cancel, Help, HelpWithoutBrowser };
  for (const Answer answer : {Answer::Cancel, Answer::Help, Answer::HelpWithoutBrowser}) {
    const bool help = answer != Answer::Cancel;
    const bool browser = answer != Answer::HelpWithoutBrowser;
    SCOPED_TRACE(help ? (browser ? "help centre" : "help centre, no browser") : "cancel");
    fake.clearRequests();
    fake.setReply(kGuestLogin, FakeReply::withStatus(502));
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier text"));
    RecordingLauncher launcher;
    launcher.opens = browser;
    launch();
    engine::Engine::instance()
        .registry()
        ->registrarForPlugin(engine::plugin_keys::kUrlLauncher)
        ->publish(&launcher);

    QStringList shown;
    qint64 shownAt = -1;
    qint64 answeredAt = -1;
    qint64 toastUntil = -1;
    const int rc = runEventLoop(15000, [&] {
      if (answeredAt >= 0 && LoadingOverlay::currentKind() == LoadingOverlay::Kind::Toast &&
          LoadingOverlay::currentText() == QStringLiteral("无法打开浏览器，网址已复制"))
        toastUntil = clock.elapsed();
      const auto dialogs = Dialogs::openDialogs();
      if (dialogs.isEmpty() || shownAt >= 0) return;
      shownAt = clock.elapsed();
      DialogRoute* d = dialogs.first();
      for (const char* name : {"alertTitle", "alertMessage"})
        if (auto* l = d->findChild<QLabel*>(QLatin1String(name))) shown.append(l->text());
      for (const char* name : {"alertOk", "alertCancel"})
        if (auto* b = d->findChild<QPushButton*>(QLatin1String(name))) shown.append(b->text());
      auto* button = d->findChild<QPushButton*>(QLatin1String(help ? "alertOk" : "alertCancel"));
      answeredAt = clock.elapsed();
      if (button) QTest::mouseClick(button, Qt::LeftButton);
    });
    const qint64 endedAt = clock.elapsed();

    EXPECT_EQ(rc, 0) << "the program did not end";
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              browser ? QStringLiteral("earlier text") : WebAddresses::supportChat);
    if (browser) {
      EXPECT_EQ(toastUntil, -1);
    } else {
      // Shown until the end, for the toast's whole time.
      EXPECT_GE(toastUntil, answeredAt);
      EXPECT_GE(endedAt - answeredAt, LoadingOverlay::noticeDuration() - 100);
    }
    EXPECT_EQ(shown, (QStringList{"连接失败", "网络异常，无法连接", "帮助中心", "取消"}));
    EXPECT_EQ(routes(), QStringList{"/splashPage"});
    EXPECT_FALSE(fake.requestsTo(kBaseInfo).size());
    // Two attempts a second apart, each tried on both addresses of the pair.
    const QList<RecordedRequest> logins = fake.requestsTo(kGuestLogin);
    EXPECT_EQ(logins.size(), 4);
    EXPECT_GE(shownAt, 1000);
    EXPECT_EQ(launcher.launched, help ? QList<QUrl>{QUrl(WebAddresses::supportChat)} : QList<QUrl>{});
    EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), "");
    TearDown();
    SetUp();
  }
}

}  // namespace
