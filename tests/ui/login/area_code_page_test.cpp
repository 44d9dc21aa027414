// The area-code picker: loading and grouping, search, the chosen code, failures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "core/utils/app_paths.h"
#include "core/utils/logger_util.h"
#include "support/stored_state.h"
#include "ui/login/login_test_support.h"
#include "ui/pages/area_code_page.h"
#include "ui/pages/login/city_list_view.h"
#include "ui/pages/login/pinyin.h"

using namespace login_test;

namespace {

QStringList cities(const QList<CityCodeEntity>& list) {
  QStringList out;
  for (const auto& e : list) out.append(e.city.value_or(QString()));
  return out;
}

QStringList headerTags(const QList<CityCodeEntity>& list) {
  QStringList out;
  for (const auto& e : list)
    if (e.showGroupHeader) out.append(e.tagIndex.value_or(QString()));
  return out;
}

class AreaCodePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostWindow();
    ASSERT_TRUE(dir.isValid());
  }

  QString writeAsset(const QByteArray& text) {
    const QString path = dir.filePath(QStringLiteral("city%1.json").arg(++_files));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
  }

  AreaCodePage* openPage(const QString& assetPath = {}) {
    AreaCodePage::Options options;
    if (!assetPath.isEmpty()) options.assetPath = assetPath;
    routes.nav->pushNamed(QStringLiteral("/base"));
    auto* page = new AreaCodePage(options);
    routes.nav->push(page, [this](const std::any& r) {
      routes.popped = true;
      routes.result = r;
    });
    EXPECT_TRUE(QTest::qWaitFor([page] { return page->isLoaded(); }, 10000));
    return page;
  }

  QTemporaryDir dir;
  TestNavigator routes;
  int _files = 0;
};

const QByteArray kFixture = R"([
  {"city": "日本", "code": "+81"},
  {"city": "中国大陆", "code": "+86", "tagIndex": "", "namePinyin": "zhong guo da lu"},
  {"city": "阿富汗", "code": "+93", "namePinyin": "stale"},
  {"city": "3D国", "code": "+999"},
  {"city": "美国", "code": "+1"},
  {"city": "台湾中国", "code": "+886", "tagIndex": "T"},
  {"city": "安哥拉", "code": "+244"},
  {"city": "&岛", "code": "+998"},
  {"city": "ALAND", "code": "+358"}
])";

TEST(PinyinTest, TonelessSyllablesWithSingleSpaces) {
  EXPECT_EQ(Pinyin::toneless(QStringLiteral("阿尔巴尼亚")), "a er ba ni ya");
  EXPECT_EQ(Pinyin::toneless(QStringLiteral("中国  香港")), "zhong guo xiang gang");
  EXPECT_EQ(Pinyin::toneless(QStringLiteral("3D国")), "3D guo");
}

TEST_F(AreaCodePageTest, PinnedFirstThenLetterGroupsThenHash) {
  AreaCodePage* page = openPage(writeAsset(kFixture));
  ASSERT_TRUE(page->loadError().isEmpty()) << page->loadError().toStdString();
  EXPECT_EQ(cities(page->pinnedEntries()), (QStringList{"中国大陆", "台湾中国"}));
  // Same-tag entries keep their asset order.
  EXPECT_EQ(cities(page->allEntries()), (QStringList{"中国大陆", "台湾中国", "阿富汗", "安哥拉", "ALAND",
                                                     "美国", "日本", "3D国", "&岛"}));
  EXPECT_EQ(headerTags(page->allEntries()), (QStringList{"A", "M", "R", "#"}));
  const auto& all = page->allEntries();
  // Pinned entries keep what the asset says and get no header.
  EXPECT_EQ(all[1].tagIndex, "T");
  EXPECT_FALSE(all[1].namePinyin.has_value());
  EXPECT_FALSE(all[0].showGroupHeader);
  EXPECT_EQ(all[2].namePinyin, "a fu han");  // the asset's pinyin is replaced
  EXPECT_EQ(all[7].tagIndex, "#");

  CityListView* list = page->indexedList();
  EXPECT_TRUE(list->isVisibleTo(page));
  EXPECT_EQ(list->entries().size(), 9);
  EXPECT_EQ(list->rowTop(2), 2 * CityListView::kRowHeight + CityListView::kHeaderHeight);
}

TEST_F(AreaCodePageTest, IndexBarJumpsToGroupsAndTheHeaderSticks) {
  AreaCodePage* page = openPage();  // the app's own asset
  ASSERT_TRUE(page->loadError().isEmpty());
  ASSERT_GT(page->allEntries().size(), 20);
  EXPECT_EQ(page->allEntries().first().code, "+86");
  CityListView* list = page->indexedList();
  EXPECT_TRUE(list->stickyTag().isEmpty());  // the pinned entries have no group

  // The page fills the test window, and the asset lists far more rows after "M" than fit in it, so the
  // jump lands with "M" at the top.
  ASSERT_TRUE(list->scrollToTag(QStringLiteral("M")));
  ASSERT_GT(list->viewport()->height(), 5 * CityListView::kRowHeight);
  ASSERT_LT(list->scrollOffset(), list->verticalScrollBar()->maximum());
  EXPECT_EQ(list->stickyTag(), "M");
  // The row under the pinned header is not tappable through it.
  EXPECT_EQ(list->entryAt(QPoint(50, 10)), -1);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(50, 10));
  EXPECT_FALSE(routes.popped);
  EXPECT_FALSE(list->scrollToTag(QStringLiteral("@")));

  // A press on a letter of the bar scrolls there.
  list->verticalScrollBar()->setValue(0);
  CityIndexBar* bar = list->indexBar();
  ASSERT_TRUE(bar);
  QPoint b;
  for (int y = 0; y < bar->height(); ++y)
    if (bar->letterAt(QPoint(5, y)) == QLatin1String("B")) {
      b = QPoint(bar->width() / 2, y + 2);
      break;
    }
  QTest::mouseClick(bar, Qt::LeftButton, {}, b);
  EXPECT_GT(list->scrollOffset(), 0);
  EXPECT_EQ(list->stickyTag(), "B");
}

TEST_F(AreaCodePageTest, SearchIsCaseSensitiveAndLogsTheCount) {
  AreaCodePage* page = openPage(writeAsset(kFixture));
  const int linesBefore = int(test_support::logText().count(QStringLiteral("mes_searchListsage ")));
  QLineEdit* search = page->searchField();
  search->setText(QStringLiteral("国"));
  EXPECT_TRUE(page->isSearching());
  EXPECT_EQ(cities(page->searchResults()), (QStringList{"中国大陆", "台湾中国", "美国", "3D国"}));
  EXPECT_TRUE(page->searchList()->isVisibleTo(page));
  EXPECT_FALSE(page->indexedList()->isVisibleTo(page));

  search->setText(QStringLiteral("a"));
  EXPECT_TRUE(page->searchResults().isEmpty());
  search->setText(QStringLiteral("A"));
  EXPECT_EQ(cities(page->searchResults()), QStringList{"ALAND"});
  search->setText(QStringLiteral("Z"));
  EXPECT_TRUE(page->searchResults().isEmpty());

  search->clear();
  EXPECT_FALSE(page->isSearching());
  EXPECT_TRUE(page->indexedList()->isVisibleTo(page));
  EXPECT_EQ(page->indexedList()->entries().size(), 9);

  // One error-level line per non-empty search: "国" (4), "a" (0), "A" (1), "Z" (0).
  const QString log = test_support::logText();
  EXPECT_EQ(log.count(QStringLiteral("mes_searchListsage ")) - linesBefore, 4);
  EXPECT_TRUE(log.contains(QStringLiteral("mes_searchListsage 4")));
  EXPECT_TRUE(log.contains(QStringLiteral("mes_searchListsage 0")));
}

TEST_F(AreaCodePageTest, ATappedRowAnswersItsCode) {
  AreaCodePage* page = openPage(writeAsset(kFixture));
  CityListView* list = page->indexedList();
  // Row 0 is the first pinned entry.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(60, CityListView::kRowHeight / 2));
  ASSERT_TRUE(routes.popped);
  EXPECT_EQ(std::any_cast<QString>(routes.result), "+86");

  routes.popped = false;
  page = openPage(writeAsset(kFixture));
  page->searchField()->setText(QStringLiteral("美"));
  QTest::mouseClick(page->searchList()->viewport(), Qt::LeftButton, {}, QPoint(60, 10));
  ASSERT_TRUE(routes.popped);
  EXPECT_EQ(std::any_cast<QString>(routes.result), "+1");
}

TEST_F(AreaCodePageTest, BrokenAssetsLeaveEmptyListsAndABackButton) {
  const QString missing = dir.filePath(QStringLiteral("missing.json"));
  for (const QString& path :
       {missing, writeAsset(R"({"city": "日本"})"), writeAsset("not json"),
        writeAsset(R"([{"city": "日本", "code": "+81"}, {"code": "+1"}])"),
        writeAsset(R"([{"city": "", "code": "+1"}])"), writeAsset(R"([{"city": "日本"}, 5])")}) {
    routes.popped = false;
    AreaCodePage* page = openPage(path);
    EXPECT_FALSE(page->loadError().isEmpty()) << path.toStdString();
    EXPECT_TRUE(page->allEntries().isEmpty());
    EXPECT_TRUE(page->indexedList()->entries().isEmpty());
    click(child(page, "backButton"));
    EXPECT_TRUE(routes.popped);
    EXPECT_FALSE(routes.result.has_value());
  }
}

TEST_F(AreaCodePageTest, EntriesWithoutACodeAreSkipped) {
  AreaCodePage* page = openPage(writeAsset(R"([
    {"city": "中国澳门"},
    {"city": "中国大陆", "code": "+86"},
    {"city": "日本", "code": null},
    {"city": "美国", "code": "+1"},
    {"city": "英国", "code": ""}
  ])"));
  ASSERT_TRUE(page->loadError().isEmpty()) << page->loadError().toStdString();
  EXPECT_EQ(cities(page->pinnedEntries()), QStringList{"中国大陆"});
  EXPECT_EQ(cities(page->indexedList()->entries()), (QStringList{"中国大陆", "美国"}));
  page->searchField()->setText(QStringLiteral("国"));
  EXPECT_EQ(cities(page->searchResults()), (QStringList{"中国大陆", "美国"}));
}

TEST_F(AreaCodePageTest, OnlyPinnedEntriesAreStillListed) {
  AreaCodePage* page = openPage(writeAsset(R"([{"city": "中国大陆", "code": "+86"}])"));
  EXPECT_EQ(cities(page->indexedList()->entries()), QStringList{"中国大陆"});
}

}  // namespace
