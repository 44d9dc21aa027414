// What the home page shows: remaining time, user line, mode box, line box.
#include <algorithm>
#include <limits>

#include "ui/home/home_page_fixture.h"

using namespace home_test;

namespace {

class HomeLayoutTest : public HomePageFixture {};

TEST_F(HomeLayoutTest, RemainingTimeUnitsAndReversedDigits) {
  struct Case {
    const char* what;
    std::optional<qint64> expiryAheadMs;  // empty: no user
    const char* digits;
    const char* unit;
  };
  const qint64 s = 1000, min = 60 * s, h = 60 * min, d = 24 * h;
  const Case cases[] = {
      {"2 days 5 hours", 2 * d + 5 * h, "2", "天"},
      {"12 days", 12 * d, "21", "天"},
      {"365 days", 365 * d + 1 * h, "563", "天"},
      {"5 hours 59 minutes", 5 * h + 59 * min, "5", "小时"},
      {"exactly one day", d, "1", "天"},
      {"59 minutes 59 seconds", 59 * min + 59 * s, "95", "分钟"},
      {"61 seconds", 61 * s, "1", "分钟"},
      {"exactly 60 seconds", 60 * s, "0", "分钟"},
      {"already past", -5 * d, "0", "分钟"},
      {"no user", std::nullopt, "0", "分钟"},
  };
  createPage();
  for (const Case& c : cases) {
    std::optional<UserInfoEntity> user;
    if (c.expiryAheadMs) {
      user = member(0);
      user->vipExpire = (kNowMs + *c.expiryAheadMs) / 1000;
    }
    // The page's listener of the refreshed user recomputes the remaining time.
    eventBus.emit(Events::userInfo, user ? std::any(*user) : std::any());
    EXPECT_EQ(vm()->durationStr(), c.digits) << c.what;
    EXPECT_EQ(vm()->durationUnit(), c.unit) << c.what;
    EXPECT_EQ(digits(), c.digits) << c.what;
    EXPECT_EQ(userLine(), QStringLiteral("影音会员剩余时长(%1)").arg(QString::fromUtf8(c.unit))) << c.what;
    if (std::string_view(c.what) == "365 days") grab(QStringLiteral("digits"));
  }
  // The pure form agrees and has no side effects.
  EXPECT_EQ(HomePage::remainingTime(kNowMs / 1000 + 12 * 86400, kNowMs),
            std::make_pair(QStringLiteral("21"), QStringLiteral("天")));
}

// Expiries whose milliseconds do not fit 64 bits saturate instead of wrapping around: far ahead stays far
// ahead, far past stays past.
TEST_F(HomeLayoutTest, RemainingTimeOfExpiriesBeyondSixtyFourBitMilliseconds) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  // The saturated remaining time, in whole days, written backwards.
  QString farAhead = QString::number((kMax - kNowMs) / 86400000);
  std::reverse(farAhead.begin(), farAhead.end());
  const struct {
    qint64 vipExpire;
    QString digits;
    const char* unit;
  } cases[] = {
      {kMax, farAhead, "天"},
      {qint64(10'000'000'000'000'000), farAhead, "天"},
      {kMax / 1000 + 1, farAhead, "天"},
      {kMin, "0", "分钟"},
      {-qint64(10'000'000'000'000'000), "0", "分钟"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HomePage::remainingTime(c.vipExpire, kNowMs),
              std::make_pair(c.digits, QString::fromUtf8(c.unit)))
        << c.vipExpire;
}

TEST_F(HomeLayoutTest, StartsWithTheStoredUsersRemainingTime) {
  createPage();
  EXPECT_EQ(vm()->durationStr(), "2");
  EXPECT_EQ(userLine(), "游戏+影音会员剩余时长(天)");
  EXPECT_EQ(modeBox()->text(), "模式：回国影音模式");
  EXPECT_EQ(lineBox()->width(), 0);  // shown only while connected
  EXPECT_FALSE(circle()->connected());
  EXPECT_EQ(circle()->countdown(), 0);
}

TEST_F(HomeLayoutTest, AccountLabels) {
  UserInfoEntity guestMember = guest();
  guestMember.vipLevel = 1;
  EXPECT_EQ(HomePage::accountLabel(guestMember), "游客");
  EXPECT_EQ(HomePage::accountLabel(member(1)), "游戏+影音会员");
  EXPECT_EQ(HomePage::accountLabel(member(0)), "影音会员");
  EXPECT_EQ(HomePage::accountLabel(std::nullopt), "影音会员");
}

TEST_F(HomeLayoutTest, ModeNamesAndLineTexts) {
  EXPECT_EQ(HomePage::modeName(0), "回国影音模式");
  EXPECT_EQ(HomePage::modeName(1), "回国游戏模式");
  EXPECT_EQ(HomePage::modeName(20), "全局模式");
  EXPECT_EQ(HomePage::modeName(21), "全局模式");
  EXPECT_EQ(HomePage::modeName(7), "回国影音模式");

  struct Case {
    const char* name;  // null: no node
    qint64 mode;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, 1, "线路：自动"},
      {"影音香港01", 1, "线路：游戏香港01"},
      {"影音香港01", 21, "线路：游戏香港01"},
      {"影音香港01", 0, "线路：影音香港01"},
      {"影音香港01", 20, "线路：影音香港01"},
      {"影音", 1, "线路：游戏"},
      {"港影音A影音B", 1, "线路：游戏A"},
      {"日本01", 1, "线路：日本01"},
  };
  for (const Case& c : cases) {
    std::optional<NodeInfoEntity> n;
    if (c.name) n = node(1, QString::fromUtf8(c.name), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(HomePage::lineText(n, c.mode), c.text) << (c.name ? c.name : "none") << " " << c.mode;
  }
}

TEST_F(HomeLayoutTest, SwitchNodeEventChangesTheLineOnlyForAnotherNode) {
  createPage();
  int notifications = 0;
  vm()->addListener([&] { ++notifications; });
  eventBus.emit(Events::switchNode, v1);
  EXPECT_EQ(vm()->selectNodeInfo(), v1);
  EXPECT_EQ(notifications, 1);
  NodeInfoEntity same = v1;
  same.nodeName = QStringLiteral("renamed");
  eventBus.emit(Events::switchNode, same);
  eventBus.emit(Events::switchNode, QStringLiteral("not a node"));
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(vm()->selectNodeInfo()->nodeName, "影音香港01");
  eventBus.emit(Events::switchNode, v2);
  EXPECT_EQ(vm()->selectNodeInfo(), v2);
}

TEST_F(HomeLayoutTest, LogoutTakesTheNewUser) {
  createPage();
  eventBus.emit(Events::logout, guest());
  EXPECT_EQ(vm()->userInfo()->userName, "guest1");
  EXPECT_EQ(userLine(), "游客剩余时长(天)");
  EXPECT_FALSE(vm()->isConnected());
  EXPECT_EQ(daemon.count("stop"), 0);  // not connected: the daemon is left alone
}

}  // namespace
