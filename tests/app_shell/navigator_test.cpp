#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "ui/toolkit/navigator.h"

namespace {
// A route table of plain labels; "/missing" is not in it.
std::optional<PageRoute> labels(const RouteSettings& s) {
  if (s.name == "/missing") return std::nullopt;
  return PageRoute{s.name, [n = s.name] { return new QLabel(n); }};
}
}  // namespace

TEST(Navigator, PushPopHandsTheResultToThePusher) {
  Navigator nav(labels);
  nav.setTransitionDuration(0);
  nav.pushNamed("/a");
  QString result;
  nav.pushNamed("/b", {}, [&](const std::any& r) { result = std::any_cast<QString>(r); });
  EXPECT_EQ(nav.routeNames(), (QStringList{"/a", "/b"}));
  nav.pop(QString("+86"));
  EXPECT_EQ(result, "+86");
  EXPECT_EQ(nav.currentRouteName(), "/a");
  nav.pop();  // the last route stays
  EXPECT_EQ(nav.routeNames(), QStringList{"/a"});
}

TEST(Navigator, ReplaceAndRemoveUntil) {
  Navigator nav(labels);
  nav.setTransitionDuration(0);
  nav.pushNamed("/splash");
  nav.pushNamed("/main");
  nav.pushReplacementNamed("/other");
  EXPECT_EQ(nav.routeNames(), (QStringList{"/splash", "/other"}));
  nav.pushNamedAndRemoveUntil("/login", [](const QString&) { return false; });
  EXPECT_EQ(nav.routeNames(), QStringList{"/login"});
}

TEST(Navigator, UnknownNameOpensNothingAndReachesTheHandler) {
  Navigator nav(labels);
  nav.setTransitionDuration(0);
  nav.pushNamed("/a");
  QString unknown;
  nav.setUnknownRouteHandler([&](const RouteSettings& s) { unknown = s.name; });
  EXPECT_FALSE(nav.pushNamed("/missing"));
  EXPECT_EQ(unknown, "/missing");
  EXPECT_EQ(nav.routeNames(), QStringList{"/a"});
}

TEST(Navigator, CoveredPagesKeepTheirStateAndAnimationsComplete) {
  Navigator nav(labels);
  nav.resize(400, 300);
  nav.show();
  nav.setTransitionDuration(50);
  nav.pushNamed("/a");
  QWidget* a = nav.currentPage();
  nav.pushNamed("/b");
  nav.pushNamed("/c");  // interrupts the running slide
  nav.pop();
  EXPECT_EQ(nav.currentRouteName(), "/b");
  nav.pop();
  EXPECT_EQ(nav.currentPage(), a);
  QTest::qWait(120);
  EXPECT_EQ(a->pos(), QPoint(0, 0));
  EXPECT_TRUE(a->isVisible());
}
