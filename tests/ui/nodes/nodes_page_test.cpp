// The node-list page: which list it shows, the membership rule of the game toggle, the extra game lines.
#include <QElapsedTimer>
#include <QPushButton>
#include <QWheelEvent>
#include <memory>

#include "core/viewmodel/nodes_page_vm.h"
#include "ui/nodes/nodes_test_support.h"
#include "ui/pages/nodes/expansion_item_widget.h"
#include "ui/pages/nodes/node_pager.h"
#include "ui/pages/nodes/nodes_page.h"
#include "ui/widget/expansion_tile_card.h"

using namespace nodes_test;

namespace {

class NodesPageTest : public ::testing::Test {
 protected:
  const NodeInfoEntity g1 = node(101, QStringLiteral("香港游戏01"), QStringLiteral("127.0.0.11"));
  const NodeInfoEntity g2 = node(102, QStringLiteral("日本游戏01"), QStringLiteral("127.0.0.12"));
  const NodeInfoEntity v1 = node(201, QStringLiteral("影音香港01"), QStringLiteral("127.0.0.21"));
  const NodeInfoEntity c1 = node(-201, QStringLiteral("影音香港01"), QStringLiteral("127.0.0.21"), 1);
  const NodeInfoEntity c2 = node(-202, QStringLiteral("影音台湾02"), QStringLiteral("127.0.0.22"), 1);
  const NodeInfoEntity c3 = node(-203, QStringLiteral("影音日本03"), QStringLiteral("127.0.0.23"), 1);

  void SetUp() override {
    hostWindow();
    openSettings();
    SpUtil::instance().setUserInfo(user(1));
    SpUtil::instance().setProxyMode(0);
    result = std::make_shared<ResultAreaEntity>();
    result->games = QList<AreaInfoEntity>{area(1, QStringLiteral("亚洲游戏"), {g1, g2})};
    result->videos = QList<AreaInfoEntity>{area(2, QStringLiteral("影音"), {v1})};
  }
  void TearDown() override {
    page.reset();
    closeAllDialogs();
    LoadingOverlay::dismiss();
    QCoreApplication::processEvents();
  }

  void createPage(const QList<NodeInfoEntity>& gameOtherNode = {}) {
    page = std::make_unique<NodesPage>(&hostWindow());
    page->setGeometry(0, 0, 622, 580);
    page->setArguments({result, g1, gameOtherNode});
    page->show();
    QCoreApplication::processEvents();
  }
  NodeTypeToggle* toggle(const char* name) const {
    return page->findChild<NodeTypeToggle*>(QString::fromLatin1(name));
  }
  void tapToggle(const char* name) {
    NodeTypeToggle* t = toggle(name);
    QTest::mouseClick(t, Qt::LeftButton, {}, t->rect().center());
  }
  int shown() const { return page->pager()->currentPage(); }
  // Page and toggles agree with the view model.
  void expectShowing(int type) const {
    EXPECT_EQ(page->vm()->nodeType(), type);
    EXPECT_EQ(shown(), type);
    EXPECT_EQ(toggle("gameToggle")->isSelected(), type == 0);
    EXPECT_EQ(toggle("videoToggle")->isSelected(), type == 1);
  }

  FakeDaemon daemon;
  std::shared_ptr<ResultAreaEntity> result;
  std::unique_ptr<NodesPage> page;
};

TEST_F(NodesPageTest, OpensOnTheListOfTheStoredMode) {
  const std::pair<qint64, int> cases[] = {{1, 0}, {21, 0}, {0, 1}, {20, 1}};
  for (const auto& [mode, type] : cases) {
    SpUtil::instance().setProxyMode(mode);
    createPage();
    SCOPED_TRACE(mode);
    expectShowing(type);
    EXPECT_EQ(page->pager()->page(0), page->gameNodePage());
    EXPECT_EQ(page->pager()->page(1), page->movieNodePage());
    if (mode == 1) test_support::saveShot(page.get(), QStringLiteral("nodes_page_games"));
    if (mode == 0) test_support::saveShot(page.get(), QStringLiteral("nodes_page_videos"));
  }
}

TEST_F(NodesPageTest, GameToggleNeedsTheGameAndVideoMembership) {
  const std::optional<qint64> notEntitled[] = {2, 0, std::nullopt};
  for (const auto& level : notEntitled) {
    SCOPED_TRACE(level ? int(*level) : -1);
    if (level)
      SpUtil::instance().setUserInfo(user(*level));
    else
      SpUtil::instance().removeUserInfo();
    createPage();
    EventRecorder recharge(Events::toRecharge);
    tapToggle("gameToggle");
    ASSERT_EQ(openAlerts(), QStringList({"会员提示|游戏模式，提供游戏专线，\"游戏+影音会员\"尊享服务。"}));
    ASSERT_EQ(Dialogs::openDialogs().size(), 1);
    EXPECT_FALSE(Dialogs::openDialogs().first()->dismissible());
    expectShowing(1);
    if (!level) test_support::saveShot(page->window(), QStringLiteral("nodes_page_svip"));
    // "立即开通" asks the frame for the purchase tab; "取消" does nothing.
    auto* ok = Dialogs::openDialogs().first()->findChild<QPushButton*>(QStringLiteral("alertOk"));
    EXPECT_EQ(ok->text(), "立即开通");
    EXPECT_EQ(Dialogs::openDialogs().first()->findChild<QPushButton*>(QStringLiteral("alertCancel"))->text(),
              "取消");
    ok->click();
    EXPECT_EQ(recharge.count(), 1);
    tapToggle("gameToggle");
    Dialogs::openDialogs().first()->findChild<QPushButton*>(QStringLiteral("alertCancel"))->click();
    EXPECT_EQ(recharge.count(), 1);
    expectShowing(1);
    closeAllDialogs();
  }

  SpUtil::instance().setUserInfo(user(1));
  createPage();
  tapToggle("gameToggle");
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  expectShowing(0);
  tapToggle("videoToggle");
  expectShowing(1);
}

TEST_F(NodesPageTest, TappingTheShownToggleDoesNothing) {
  SpUtil::instance().removeUserInfo();
  SpUtil::instance().setProxyMode(1);
  createPage();
  expectShowing(0);
  tapToggle("gameToggle");  // no membership, but the game list is already shown
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  expectShowing(0);
}

TEST_F(NodesPageTest, RefreshFollowsTheStoredModeWithoutMembershipCheck) {
  SpUtil::instance().setUserInfo(user(2));
  createPage();
  expectShowing(1);
  SpUtil::instance().setProxyMode(1);
  page->refresh();
  expectShowing(0);
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  SpUtil::instance().setProxyMode(20);
  page->refresh();
  expectShowing(1);
}

TEST_F(NodesPageTest, HorizontalSwipeChangesTheListWithoutMembershipCheck) {
  SpUtil::instance().setUserInfo(user(2));
  createPage();
  expectShowing(1);
  NodePager* pager = page->pager();
  const QPointF at(pager->width() / 2.0, 40);
  auto swipe = [&](int dx, Qt::ScrollPhase phase) {
    QWheelEvent e(at, pager->mapToGlobal(at), QPoint(dx, 0), QPoint(dx * 2, 0), Qt::NoButton, Qt::NoModifier,
                  phase, false);
    QCoreApplication::sendEvent(pager, &e);
  };
  swipe(60, Qt::ScrollBegin);
  swipe(120, Qt::ScrollUpdate);
  swipe(0, Qt::ScrollEnd);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->vm()->nodeType() == 0; }, 2000));
  QTest::qWait(300);
  expectShowing(0);
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  EXPECT_EQ(page->gameNodePage()->geometry().x(), 0);
}

TEST_F(NodesPageTest, ExtraGameLinesStandInFrontOfTheFirstGameArea) {
  createPage({c1, c2, c3});
  EXPECT_EQ(idsOf((*result->games)[0].nodes), QList<qint64>({-201, -202, -203, 101, 102}));
  EXPECT_EQ(page->games().size(), 1);
  ASSERT_NE(page->gameNodePage()->rowFor(-203), nullptr);

  // Both the page's and the game list's listeners act; the area ends up with the new lines once.
  eventBus.emit(Events::gameOtherList, QList<NodeInfoEntity>{c2, c1});
  EXPECT_EQ(idsOf((*result->games)[0].nodes), QList<qint64>({-202, -201, 101, 102}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->gameNodePage()->rowFor(-203) == nullptr; }, 2000));

  // The frame takes the copies out before each hand-over; the page puts the current ones back.
  (*result->games)[0].nodes->removeIf([](const NodeInfoEntity& n) { return *n.nodeId < 0; });
  page->setArguments({result, g2, {c3}});
  EXPECT_EQ(idsOf((*result->games)[0].nodes), QList<qint64>({-203, 101, 102}));
  EXPECT_EQ(page->selectNode()->nodeId, 101);  // later hand-overs do not reset the page
}

TEST_F(NodesPageTest, ExtraGameLinesNeedAGameArea) {
  result->games = QList<AreaInfoEntity>{};
  createPage({c1, c2, c3});
  EXPECT_TRUE(result->games->isEmpty());
  EXPECT_TRUE(page->games().isEmpty());
  eventBus.emit(Events::gameOtherList, QList<NodeInfoEntity>{c1});
  EXPECT_TRUE(result->games->isEmpty());
}

TEST_F(NodesPageTest, SwitchEventUpdatesTheNodeInUse) {
  createPage();
  eventBus.emit(Events::switchNode, 42);
  EXPECT_EQ(page->selectNode()->nodeId, 101);
  eventBus.emit(Events::switchNode, v1);
  EXPECT_EQ(page->selectNode()->nodeId, 201);
}

TEST_F(NodesPageTest, WithoutAreaTheListsAreEmptyUntilOneArrives) {
  page = std::make_unique<NodesPage>(&hostWindow());
  page->setArguments({nullptr, std::nullopt, {}});
  EXPECT_EQ(page->gameNodePage(), nullptr);
  page->refresh();
  page->setArguments({result, g1, {c1}});
  ASSERT_NE(page->gameNodePage(), nullptr);
  EXPECT_EQ(idsOf((*result->games)[0].nodes), QList<qint64>({-201, 101, 102}));
}

// A service with thousands of lines: each visit of the tab hands the lists over again and the game list is
// rebuilt with the rows it has. Each row that leaves the window on its way to a new card costs Qt a walk over
// every widget of the window, which made one visit hold the window for seconds (2.8 s here at 5,000 game
// lines, against 0.2 s when the rows stay inside it).
TEST_F(NodesPageTest, ALaterVisitRebuildsALargeGameListInsideTheWindow) {
  constexpr int kAreas = 50;
  constexpr int kNodesPerArea = 100;
  QList<AreaInfoEntity> games;
  for (int a = 0; a < kAreas; ++a) {
    QList<NodeInfoEntity> nodes;
    for (int i = 0; i < kNodesPerArea; ++i) {
      const qint64 id = 1000 + a * kNodesPerArea + i;
      nodes.append(node(id, QStringLiteral("香港游戏%1").arg(id), QStringLiteral("127.0.0.1")));
    }
    games.append(area(a, QStringLiteral("区域%1").arg(a), nodes));
  }
  result->games = games;
  SpUtil::instance().setProxyMode(1);
  createPage();
  NodeListPage* list = page->gameNodePage();
  ASSERT_EQ(list->cards().size(), kAreas);
  const ExpansionTileCard* firstCard = list->cards().first();
  ExpansionItemWidget* row = list->rowFor(1000);
  ASSERT_TRUE(row);

  // Counts the rows that, moved to a new parent, are not in the page's window.
  struct Watcher : QObject {
    const QWidget* window = nullptr;
    int outside = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() == QEvent::ParentChange) {
        if (auto* r = qobject_cast<ExpansionItemWidget*>(object); r && r->window() != window) ++outside;
      }
      return false;
    }
  } watcher;
  watcher.window = page->window();
  qApp->installEventFilter(&watcher);
  QElapsedTimer clock;
  clock.start();
  page->setArguments({result, g1, {}});
  QCoreApplication::processEvents();
  const qint64 visitMs = clock.elapsed();
  qApp->removeEventFilter(&watcher);

  // The list was built again, with the rows it had, and none of them left the window.
  ASSERT_NE(list->cards().first(), firstCard);
  EXPECT_EQ(list->rowFor(1000), row);
  EXPECT_EQ(list->findChildren<ExpansionItemWidget*>().size(), kAreas * kNodesPerArea);
  EXPECT_EQ(watcher.outside, 0) << "the visit took " << visitMs << " ms";
}

}  // namespace
