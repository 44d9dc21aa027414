// The main frame: sidebar, tab rules, navigation events, tray and window dragging. The host's side of the
// channel is a recording stand-in; the pages that are still to be built are placeholders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStackedWidget>

#include "core/api/request_client.h"
#include "core/common/event_bus.h"
#include "core/common/routes.h"
#include "core/utils/assets.h"
#include "core/utils/loading_overlay.h"
#include "core/viewmodel/main_page_vm.h"
#include "fakes/fake_service.h"
#include "support/stored_state.h"
#include "ui/pages/home/home_page.h"
#include "ui/pages/main_page.h"
#include "ui/pages/nodes_page.h"
#include "ui/start/start_test_support.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/navigator.h"

using namespace start_test;

namespace {

const QString kNotConnected = QStringLiteral("加速后才能选择线路");
const QRgb kSelectedBar = 0xFF514CD7;

UserInfoEntity user(const QString& name, qint64 isGuest, qint64 vipLevel = 0) {
  UserInfoEntity u;
  u.userName = name;
  u.isGuest = isGuest;
  u.vipLevel = vipLevel;
  return u;
}

NodeInfoEntity node(qint64 id) {
  NodeInfoEntity n;
  n.nodeId = id;
  n.nodeName = QStringLiteral("节点%1").arg(id);
  return n;
}

AreaInfoEntity area(qint64 id, QList<NodeInfoEntity> nodes) {
  AreaInfoEntity a;
  a.areaId = id;
  a.nodes = std::move(nodes);
  return a;
}

QList<qint64> ids(const std::optional<QList<NodeInfoEntity>>& nodes) {
  QList<qint64> out;
  for (const auto& n : nodes.value_or(QList<NodeInfoEntity>())) out.append(n.nodeId.value_or(0));
  return out;
}

class FakeWindowManager : public engine::WindowManager {
 public:
  void ensureInitialized(Callback done) override { done(); }
  void waitUntilReadyToShow(Callback ready) override { ready(); }
  void show() override { ++shows; }
  void hide() override {}
  void focus() override {}
  void minimize() override {}
  bool isVisible() const override { return true; }
  void startDragging() override { ++drags; }
  int shows = 0;
  int drags = 0;
};

class FakeTray : public engine::TrayManager {
 public:
  bool isAvailable() const override { return true; }
  void init(const QIcon& i) override { icon = i; }
  void setToolTip(const QString& text) override { toolTip = text; }
  void setContextMenu(QMenu* m) override { menu = m; }
  void popUpContextMenu() override { ++popUps; }
  void setEventHandler(std::function<void(Event)> h) override { handler = std::move(h); }
  QIcon icon;
  QString toolTip;
  QMenu* menu = nullptr;
  int popUps = 0;
  std::function<void(Event)> handler;
};

// The window above which the frame, dialogs and the overlay live; one for the whole binary.
QWidget& shell() {
  static QWidget* w = [] {
    auto* s = new QWidget;
    s->resize(960, 640);
    s->show();
    Dialogs::setHost(s);
    LoadingOverlay::install(s);
    return s;
  }();
  return *w;
}

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openSettings();
    clearAccount();
    ASSERT_TRUE(fake.start());
    primaryBaseUrl = backupBaseUrl = fake.baseUrl();
    RequestClient::instance().resetForTesting();
    LoadingOverlay::dismiss();
    host.answerProcessCode(0);
    refreshes = 0;
    refreshCounter = eventBus.on(Events::refreshDuration, [this](const std::any&) { ++refreshes; });
  }

  void TearDown() override {
    eventBus.off(Events::refreshDuration, refreshCounter);
    delete nav;
    LoadingOverlay::dismiss();
  }

  // A new route stack showing the main frame, as the splash screen leaves it.
  MainPage* openFrame() {
    delete nav;
    nav = new Navigator(onGenerateRoute, &shell());
    nav->setTransitionDuration(0);
    nav->setGeometry(shell().rect());
    nav->show();
    nav->pushNamed(Routes::mainPage);
    auto* frame = qobject_cast<MainPage*>(nav->currentPage());
    if (frame) frame->grab();  // laid out and painted once, as on screen
    return frame;
  }

  static void tap(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
  static QWidget* row(MainPage* f, int i) { return f->findChild<QWidget*>(QStringLiteral("tab%1").arg(i)); }
  static QString pageName(MainPage* f) { return f->currentPageWidget()->objectName(); }
  static QString text(MainPage* f, const char* name) {
    auto* l = f->findChild<QLabel*>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("<missing>");
  }
  // The rows drawn with the selection bar on their left edge.
  static QList<int> selectedRows(MainPage* f) {
    QList<int> out;
    for (int i = 0; i < 5; ++i) {
      const QImage img = row(f, i)->grab().toImage();
      if (img.pixel(1, img.height() / 2) == kSelectedBar) out.append(i);
    }
    return out;
  }
  // Waits until the frame has asked the process code `n` times and the answer had time to land.
  void waitForQueries(int n) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.callsOf("queryProcessCode").size() >= n; }, 5000));
    QTest::qWait(50);
  }

  FakeService fake;
  FakeChannelHost host;
  Navigator* nav = nullptr;
  int refreshes = 0;
  EventBus::Listener refreshCounter;
};

TEST_F(MainFrameTest, SidebarShowsTheAccount) {
  struct Case {
    const char* what;
    std::optional<UserInfoEntity> stored;
    QString name;
    QString badge;  // empty: no badge
    QString avatar;
  };
  const QString longName = QStringLiteral("a.very.long.account.name.for.the.sidebar@example.com");
  const Case cases[] = {
      {"no user", std::nullopt, "", "", "assets/images/ic_default_user.png"},
      {"guest", user("guest9001", 1), "登录/注册", "", "assets/images/ic_default_user.png"},
      {"video member", user("alice", 0, 0), "alice", "影音会员", "assets/images/ic_user.png"},
      {"game member", user("bob", 0, 1), "bob", "游戏+影音会员", "assets/images/ic_user.png"},
  };
  for (const Case& c : cases) {
    if (c.stored)
      SpUtil::instance().setUserInfo(*c.stored);
    else
      SpUtil::instance().removeUserInfo();
    MainPage* f = openFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(text(f, "userName"), c.name) << c.what;
    auto* badge = f->findChild<QLabel*>(QStringLiteral("badge"));
    EXPECT_EQ(badge->isVisible(), !c.badge.isEmpty()) << c.what;
    if (!c.badge.isEmpty()) {
      EXPECT_EQ(badge->text(), c.badge) << c.what;
    }
    auto* avatar = f->findChild<QLabel*>(QStringLiteral("avatar"));
    EXPECT_EQ(avatar->pixmap().toImage(), assetPixmap(c.avatar).toImage()) << c.what;
    EXPECT_EQ(text(f, "version"), QStringLiteral("版本 V" ZARVO_APP_VERSION)) << c.what;
    EXPECT_EQ(selectedRows(f), QList<int>{0}) << c.what;
    EXPECT_EQ(pageName(f), "HomePage") << c.what;
  }

  // A refreshed user replaces the shown one; a name too long for the sidebar ends in an ellipsis.
  MainPage* f = openFrame();
  eventBus.emit(Events::userInfo, user(longName, 0, 1));
  const QString shown = text(f, "userName");
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(longName.startsWith(shown.chopped(1)));
  auto* name = f->findChild<QLabel*>(QStringLiteral("userName"));
  EXPECT_LE(name->fontMetrics().horizontalAdvance(shown), 138 - 20);
  EXPECT_TRUE(f->findChild<QLabel*>(QStringLiteral("badge"))->isVisible());
}

TEST_F(MainFrameTest, SidebarGeometry) {
  SpUtil::instance().setUserInfo(user("alice", 0, 1));
  MainPage* f = openFrame();
  auto* sidebar = f->findChild<QWidget*>(QStringLiteral("sidebar"));
  ASSERT_NE(sidebar, nullptr);
  EXPECT_EQ(sidebar->width(), 138);
  EXPECT_EQ(sidebar->height(), f->height());
  auto* avatar = f->findChild<QWidget*>(QStringLiteral("avatar"));
  EXPECT_EQ(avatar->y(), 36);
  EXPECT_EQ(avatar->x() * 2 + avatar->width(), 138);  // centred
  EXPECT_EQ(f->findChild<QWidget*>(QStringLiteral("badge"))->size(), QSize(85, 22));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(row(f, i)->height(), 48);
    EXPECT_EQ(row(f, i)->width(), 138);
    if (i > 0) {
      EXPECT_EQ(row(f, i)->y() - row(f, i - 1)->geometry().bottom() - 1, 10);
    }
  }
  // The version sits at the bottom, below the last row.
  auto* version = f->findChild<QWidget*>(QStringLiteral("version"));
  EXPECT_EQ(version->geometry().bottom(), sidebar->height() - 1);
  EXPECT_GT(version->y(), row(f, 4)->geometry().bottom());
  auto* pages = f->findChild<QStackedWidget*>(QStringLiteral("pageArea"));
  EXPECT_EQ(pages->geometry(), QRect(138, 0, f->width() - 138, f->height()));
}

TEST_F(MainFrameTest, TabOneOpensOnlyWhileConnected) {
  struct Case {
    const char* what;
    std::function<void(FakeChannelHost&)> daemon;
    QString page;
    bool toast;
  };
  const Case cases[] = {
      {"down", [](FakeChannelHost& h) { h.answerProcessCode(0); }, "HomePage", true},
      {"null counts as down", [](FakeChannelHost& h) { h.answerProcessCode(QVariant()); }, "HomePage", true},
      {"in trouble", [](FakeChannelHost& h) { h.answerProcessCode(3); }, "HomePage", true},
      {"host error ends the tap",
       [](FakeChannelHost& h) {
         h.answer = [](const engine::MethodCall&, const engine::MethodResponder& r) {
           r.error("xpc", "gone");
         };
       },
       "HomePage", false},
      {"up", [](FakeChannelHost& h) { h.answerProcessCode(2); }, "NodesPage", false},
  };
  for (const Case& c : cases) {
    LoadingOverlay::dismiss();
    host.calls.clear();
    c.daemon(host);
    MainPage* f = openFrame();
    refreshes = 0;
    tap(row(f, 1));
    waitForQueries(1);
    EXPECT_EQ(pageName(f), c.page) << c.what;
    EXPECT_EQ(f->currentIndex(), c.page == "NodesPage" ? 1 : 0) << c.what;
    EXPECT_EQ(selectedRows(f), QList<int>{f->currentIndex()}) << c.what;
    const bool toast = LoadingOverlay::currentKind() == LoadingOverlay::Kind::Toast &&
                       LoadingOverlay::currentText() == kNotConnected;
    EXPECT_EQ(toast, c.toast) << c.what;
    EXPECT_EQ(refreshes, 0) << c.what;
  }
}

TEST_F(MainFrameTest, NodeListsGetTheAreasWithoutTheVideoCopiesAndTheGameOthers) {
  host.answerProcessCode(2);
  MainPage* f = openFrame();
  auto areas = std::make_shared<ResultAreaEntity>();
  areas->games = QList<AreaInfoEntity>{area(1, {node(101), node(-201), node(102), node(-202)}),
                                       area(3, {node(301), node(-5)})};
  areas->videos = QList<AreaInfoEntity>{area(2, {node(201), node(202)})};
  f->vm()->areaResult = areas;
  f->vm()->selectNode = node(102);
  eventBus.emit(Events::gameOtherList, QList<NodeInfoEntity>{node(-201), node(-202)});
  EXPECT_EQ(f->vm()->gameOtherNodes.size(), 2);

  tap(row(f, 1));
  waitForQueries(1);
  auto* nodes = dynamic_cast<NodesPage*>(f->currentPageWidget());
  ASSERT_NE(nodes, nullptr);
  const NodesPage::Arguments& args = nodes->arguments();
  ASSERT_EQ(args.area, areas);  // the same area list the home page holds
  // The node lists show the extra game lines once, in front of the first game area's own nodes.
  EXPECT_EQ(ids((*args.area->games)[0].nodes), (QList<qint64>{-201, -202, 101, 102}));
  EXPECT_EQ(ids((*args.area->games)[1].nodes), (QList<qint64>{301, -5}));  // only the first game area
  EXPECT_EQ(ids((*args.area->videos)[0].nodes), (QList<qint64>{201, 202}));
  EXPECT_EQ(ids(args.gameOtherNode), (QList<qint64>{-201, -202}));
  ASSERT_TRUE(args.selectNode);
  EXPECT_EQ(args.selectNode->nodeId, 102);

  // Later visits hand over the current extra lines; the old ones do not stay behind.
  tap(row(f, 0));
  eventBus.emit(Events::gameOtherList, QList<NodeInfoEntity>{node(-203)});
  tap(row(f, 1));
  waitForQueries(2);
  ASSERT_EQ(f->currentPageWidget(), nodes);
  EXPECT_EQ(ids((*areas->games)[0].nodes), (QList<qint64>{-203, 101, 102}));
  EXPECT_EQ(ids((*areas->games)[1].nodes), (QList<qint64>{301, -5}));
}

TEST_F(MainFrameTest, GoNodesPageEventSkipsTheProcessCode) {
  MainPage* f = openFrame();
  eventBus.emit(Events::goNodesPage);
  EXPECT_EQ(pageName(f), "NodesPage");
  EXPECT_EQ(f->currentIndex(), 1);
  EXPECT_EQ(selectedRows(f), QList<int>{1});
  host.fence();
  EXPECT_TRUE(host.calls.isEmpty()) << host.methods().join(',').toStdString();
}

TEST_F(MainFrameTest, TappingTheSelectedTabDoesNothing) {
  host.answerProcessCode(2);
  MainPage* f = openFrame();
  QWidget* home = f->currentPageWidget();
  tap(row(f, 0));
  QTest::qWait(20);
  EXPECT_EQ(f->currentPageWidget(), home);
  EXPECT_EQ(refreshes, 0);  // no page-change hook

  tap(row(f, 1));
  waitForQueries(1);
  ASSERT_EQ(pageName(f), "NodesPage");
  tap(row(f, 1));
  host.fence();
  EXPECT_EQ(host.callsOf("queryProcessCode").size(), 1);  // the second tap asked nothing
  EXPECT_EQ(pageName(f), "NodesPage");

  tap(row(f, 2));
  QPointer<QWidget> purchase = f->currentPageWidget();
  ASSERT_EQ(purchase->objectName(), "PurchasePage");
  tap(row(f, 2));
  eventBus.emit(Events::toRecharge);  // asks for the page already shown
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(f->currentPageWidget(), purchase.data());

  // Back home: the home page is the one built at the start, and its hook runs once.
  tap(row(f, 0));
  EXPECT_EQ(f->currentPageWidget(), home);
  EXPECT_EQ(refreshes, 1);
  // Pages that do not keep themselves alive are gone once left.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(purchase.isNull());
}

TEST_F(MainFrameTest, AvatarOpensLoginOrTheAccountPage) {
  struct Case {
    const char* what;
    std::optional<UserInfoEntity> stored;
    QString token;
    bool login;
  };
  const Case cases[] = {
      {"guest", user("guest1", 1), "token-guest", true},
      {"registered without a token", user("alice", 0), "", true},
      {"no user and no token", std::nullopt, "", true},
      {"registered", user("alice", 0), "token-1", false},
      {"no user with a token", std::nullopt, "token-1", false},
  };
  for (const Case& c : cases) {
    auto& sp = SpUtil::instance();
    if (c.stored)
      sp.setUserInfo(*c.stored);
    else
      sp.removeUserInfo();
    sp.putString(QStringLiteral("token"), c.token);
    MainPage* f = openFrame();
    tap(f->findChild<QWidget*>(QStringLiteral("avatar")));
    if (c.login) {
      EXPECT_EQ(nav->routeNames(), (QStringList{"/mainPage", "/loginPage"})) << c.what;
      EXPECT_EQ(f->currentIndex(), 0) << c.what;
    } else {
      EXPECT_EQ(nav->routeNames(), QStringList{"/mainPage"}) << c.what;
      EXPECT_EQ(pageName(f), "MinePage") << c.what;
      EXPECT_EQ(f->currentIndex(), 5) << c.what;
      EXPECT_TRUE(selectedRows(f).isEmpty()) << c.what;
      // A second tap while the account page is shown changes nothing.
      QPointer<QWidget> mine = f->currentPageWidget();
      tap(f->findChild<QWidget*>(QStringLiteral("avatar")));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_EQ(f->currentPageWidget(), mine.data()) << c.what;
    }
  }
}

// What a pointer resting at `at` (in the window) delivers for two quick taps or a double-click: each
// press (or double-click) goes to whatever the window shows there at that moment, its release to the same
// widget.
void tapTwiceAt(QWidget& window, QPoint at, bool doubleClick) {
  auto under = [&] {
    QWidget* w = window.childAt(at);
    return w ? w : &window;
  };
  QWidget* first = under();
  QTest::mouseClick(first, Qt::LeftButton, {}, first->mapFrom(&window, at));
  QWidget* second = under();
  const QPoint local = second->mapFrom(&window, at);
  if (doubleClick) {
    QTest::mouseDClick(second, Qt::LeftButton, {}, local);
    QTest::mouseRelease(second, Qt::LeftButton, {}, local);
  } else {
    QTest::mouseClick(second, Qt::LeftButton, {}, local);
  }
}

// Every kind of link that opens a page opens one, however quickly it is tapped twice: the page it leaves
// is still in sight while the new one slides in, and takes no input until it is uncovered again.
TEST_F(MainFrameTest, ATapThatOpensAPageOpensOne) {
  const UserInfoEntity guest = user("guest1", 1);
  const UserInfoEntity member = user("alice", 0, 1);
  struct Case {
    const char* what;
    UserInfoEntity account;
    // Brings the link in sight (with the navigator's slides switched off) and returns it.
    std::function<QWidget*(MainPage*)> open;
    QStringList routes;  // after the taps
  };
  auto onLoginPage = [this](MainPage* f, const char* name, bool phoneTab) -> QWidget* {
    tap(f->findChild<QWidget*>(QStringLiteral("avatar")));
    QWidget* login = nav->currentPage();
    if (phoneTab) tap(login->findChild<QWidget*>(QStringLiteral("phoneTab")));
    return login->findChild<QWidget*>(QLatin1String(name));
  };
  const Case cases[] = {
      {"the avatar of a guest",
       guest,
       [](MainPage* f) { return f->findChild<QWidget*>(QStringLiteral("avatar")); },
       {"/mainPage", "/loginPage"}},
      {"充值记录",
       member,
       [](MainPage* f) {
         tap(row(f, 2));
         return f->findChild<QWidget*>(QStringLiteral("rechargeRecordLink"));
       },
       {"/mainPage", "/rechargeRecordPage"}},
      {"修改密码",
       member,
       [](MainPage* f) {
         tap(f->findChild<QWidget*>(QStringLiteral("avatar")));
         return f->findChild<QWidget*>(QStringLiteral("modifyPasswordButton"));
       },
       {"/mainPage", "/modifyPasswordPage"}},
      {"the area-code selector",
       guest,
       [&](MainPage* f) { return onLoginPage(f, "areaCodeSelector", true); },
       {"/mainPage", "/loginPage", "/areaCodePage"}},
      {"忘记密码",
       guest,
       [&](MainPage* f) { return onLoginPage(f, "forgotLink", false); },
       {"/mainPage", "/loginPage", "/resetPasswordPage"}},
  };
  for (const Case& c : cases) {
    for (const bool doubleClick : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (doubleClick ? ", double-click" : ", two taps"));
      SpUtil::instance().setUserInfo(c.account);
      SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("token-1"));
      MainPage* f = openFrame();
      ASSERT_NE(f, nullptr);
      QWidget* link = c.open(f);
      ASSERT_NE(link, nullptr);
      // A page that loads something masks the window meanwhile; the user taps once it is done.
      ASSERT_TRUE(QTest::qWaitFor([] { return !LoadingOverlay::blocksInput(); }, 5000));
      ASSERT_TRUE(link->isVisible());
      const QPoint at = link->mapTo(&shell(), link->rect().center());
      ASSERT_TRUE(link == shell().childAt(at) || link->isAncestorOf(shell().childAt(at)));
      const QStringList before = nav->routeNames();
      nav->setTransitionDuration(2000);  // still sliding when the second tap comes

      tapTwiceAt(shell(), at, doubleClick);
      EXPECT_EQ(nav->routeNames(), c.routes);

      // Uncovered again, the page takes taps as before.
      nav->setTransitionDuration(0);
      while (nav->routeNames().size() > before.size()) nav->pop();
      ASSERT_EQ(nav->routeNames(), before);
      LoadingOverlay::dismiss();  // whatever the opened page was loading
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QWidget* hit = shell().childAt(at);
      EXPECT_TRUE(link == hit || link->isAncestorOf(hit)) << (hit ? hit->objectName().toStdString() : "");
      tap(link);
      EXPECT_EQ(nav->routeNames(), c.routes);
    }
  }
}

TEST_F(MainFrameTest, LogoutOnThePurchasePageReturnsHomeWithTheNewUser) {
  SpUtil::instance().setUserInfo(user("alice", 0, 1));
  SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("token-1"));
  MainPage* f = openFrame();
  tap(row(f, 2));
  ASSERT_EQ(pageName(f), "PurchasePage");
  eventBus.emit(Events::logout, user("bob", 0, 0));
  EXPECT_EQ(pageName(f), "HomePage");
  EXPECT_EQ(f->currentIndex(), 0);
  EXPECT_EQ(selectedRows(f), QList<int>{0});
  EXPECT_EQ(text(f, "userName"), "bob");
  EXPECT_EQ(text(f, "badge"), "影音会员");
  EXPECT_EQ(refreshes, 1);

  // A guest after a logout on the home page: no switch, the sidebar invites to log in.
  eventBus.emit(Events::logout, user("guest7", 1));
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(text(f, "userName"), "登录/注册");
  EXPECT_FALSE(f->findChild<QWidget*>(QStringLiteral("badge"))->isVisible());
}

TEST_F(MainFrameTest, NavigationEvents) {
  SpUtil::instance().setUserInfo(user("alice", 0, 1));
  SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("token-1"));
  MainPage* f = openFrame();
  eventBus.emit(Events::toRealName);
  EXPECT_EQ(pageName(f), "MobilePage");
  EXPECT_EQ(selectedRows(f), QList<int>{4});
  eventBus.emit(Events::toRecharge);
  EXPECT_EQ(pageName(f), "PurchasePage");
  EXPECT_EQ(selectedRows(f), QList<int>{2});

  // From the account page (no row) to the purchase page.
  tap(f->findChild<QWidget*>(QStringLiteral("avatar")));
  ASSERT_EQ(pageName(f), "MinePage");
  eventBus.emit(Events::goPurchasePage);
  EXPECT_EQ(pageName(f), "PurchasePage");
  EXPECT_EQ(selectedRows(f), QList<int>{2});

  eventBus.emit(Events::goLoginPage);
  EXPECT_EQ(nav->routeNames(), (QStringList{"/mainPage", "/loginPage"}));
}

// Presses, moves the mouse with the button held by `by`, and releases.
void dragOn(QWidget* w, QPoint from, QPoint by) {
  QTest::mousePress(w, Qt::LeftButton, {}, from);
  QTest::mouseMove(w, from + by / 2);
  QTest::mouseMove(w, from + by);
  QTest::mouseRelease(w, Qt::LeftButton, {}, from + by);
}

TEST_F(MainFrameTest, DraggingAnywhereMovesTheWindow) {
  FakeWindowManager wm;
  Published published(engine::plugin_keys::kWindowManager, &wm);
  MainPage* f = openFrame();
  auto* sidebar = f->findChild<QWidget*>(QStringLiteral("sidebar"));
  const QPoint blank(69, row(f, 4)->geometry().bottom() + 40);
  ASSERT_EQ(sidebar->childAt(blank), nullptr);
  dragOn(sidebar, blank, QPoint(40, 0));
  EXPECT_EQ(wm.drags, 1);
  // From a tab row too, sideways so that the release is still on the row: the end of a drag is no tap.
  dragOn(row(f, 3), row(f, 3)->rect().center(), QPoint(40, 0));
  EXPECT_EQ(wm.drags, 2);
  EXPECT_EQ(f->currentIndex(), 0);
  EXPECT_EQ(pageName(f), "HomePage");
  dragOn(f->findChild<QWidget*>(QStringLiteral("avatar")), QPoint(10, 10), QPoint(60, 60));
  EXPECT_EQ(wm.drags, 3);
  EXPECT_EQ(nav->routeNames(), QStringList{"/mainPage"});  // the end of a drag is no tap

  // A plain click is no drag.
  tap(row(f, 3));
  EXPECT_EQ(wm.drags, 3);
  EXPECT_EQ(f->currentIndex(), 3);

  // A widget that handles the mouse itself keeps its drag: a scroll bar scrolls, the window stays.
  auto* bar = new QScrollBar(Qt::Vertical, f->currentPageWidget());
  bar->setRange(0, 1000);
  bar->setGeometry(0, 0, 16, 400);
  bar->show();
  bar->setValue(500);
  dragOn(bar, QPoint(8, 200), QPoint(0, 100));
  EXPECT_EQ(wm.drags, 3);
  EXPECT_GT(bar->value(), 500);
}

TEST_F(MainFrameTest, TrayShowsTheWindowAndOffersExit) {
  FakeWindowManager wm;
  FakeTray tray;
  Published publishedWm(engine::plugin_keys::kWindowManager, &wm);
  Published publishedTray(engine::plugin_keys::kTray, &tray);
  openFrame();
  EXPECT_FALSE(tray.icon.isNull());
  EXPECT_EQ(tray.toolTip, "Zarvo加速器");
  ASSERT_NE(tray.menu, nullptr);
  const QList<QAction*> actions = tray.menu->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_TRUE(actions[0]->isSeparator());
  EXPECT_EQ(actions[1]->text(), "Exit");
  ASSERT_TRUE(tray.handler);
  tray.handler(engine::TrayManager::Event::Click);
  EXPECT_EQ(wm.shows, 1);
  tray.handler(engine::TrayManager::Event::RightClick);
  EXPECT_EQ(tray.popUps, 1);
}

// Writes of this process still on their way (the fixture's clearing) would land after the child's.
void settleOwnWrites() {
  ASSERT_TRUE(SpUtil::instance().drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
}

// In the child of a death test: a mode and a login finished just before the program is asked to end.
void storeJustBeforeTheEnd() {
  SpUtil::instance().setProxyMode(21);
  SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("token-just-before-exit"));
}

// "Exit" ends the process with status 0, a connection up or not, once what was just stored is written;
// it sends no "stop". The child reports every channel call it makes on its error output, which the
// parent reads.
TEST_F(MainFrameTest, TrayExitWritesWhatWasStoredAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  host.answerProcessCode(2);
  FakeTray tray;
  Published publishedTray(engine::plugin_keys::kTray, &tray);
  openFrame();
  ASSERT_NE(tray.menu, nullptr);
  settleOwnWrites();
  EXPECT_EXIT(
      {
        auto answer = host.answer;
        host.answer = [answer](const engine::MethodCall& call, const engine::MethodResponder& r) {
          std::fprintf(stderr, "channel call: %s\n", qPrintable(call.method));
          answer(call, r);
        };
        storeJustBeforeTheEnd();
        tray.menu->actions().at(1)->trigger();
        QTest::qWait(5000);  // calls the Exit may have left on their way are answered
        std::fprintf(stderr, "still running\n");
        std::abort();
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("channel call: stop")));
  const test_support::StoredAfresh stored = test_support::storedAfresh();
  EXPECT_EQ(stored.token, "token-just-before-exit");
  EXPECT_EQ(stored.proxyMode, 21);
}

// Where the desktop has no tray, closing the window ends the program as "Exit" does.
TEST_F(MainFrameTest, WithoutTrayClosingTheWindowEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeWindowManager wm;
  Published publishedWm(engine::plugin_keys::kWindowManager, &wm);
  openFrame();
  settleOwnWrites();
  EXPECT_EXIT(
      {
        storeJustBeforeTheEnd();
        shell().close();
        QTest::qWait(5000);
        std::fprintf(stderr, "still running\n");
        std::abort();
      },
      ::testing::ExitedWithCode(0), "");
  const test_support::StoredAfresh stored = test_support::storedAfresh();
  EXPECT_EQ(stored.token, "token-just-before-exit");
  EXPECT_EQ(stored.proxyMode, 21);
}

}  // namespace
