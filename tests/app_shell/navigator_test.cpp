#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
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

// A page that is being popped takes no more input: a second quick tap on it (a picker whose row pops it
// with the tapped value) must not pop the page below as well.
TEST(Navigator, APageBeingPoppedTakesNoInput) {
  QWidget window;
  window.resize(400, 300);
  auto* nav = new Navigator(labels, &window);
  nav->resize(400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  nav->setTransitionDuration(0);
  nav->pushNamed("/main");
  nav->pushNamed("/login");
  QStringList answers;
  auto* picker = new QWidget;
  auto* row = new QPushButton(QStringLiteral("+86"), picker);
  row->setGeometry(0, 0, 400, 300);
  QObject::connect(row, &QPushButton::clicked, nav, [nav] { nav->pop(QStringLiteral("+86")); });
  nav->push(
      picker, [&](const std::any& r) { answers.append(std::any_cast<QString>(r)); }, "/areaCode");
  nav->setTransitionDuration(2000);  // still sliding when the second tap comes

  // Taps go to whatever the window shows at the point, as a real pointer's would.
  const QPoint at(40, 150);
  auto tapAt = [&] {
    QWidget* target = window.childAt(at);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, at));
  };
  tapAt();
  EXPECT_EQ(nav->routeNames(), (QStringList{"/main", "/login"}));
  tapAt();  // the picker still covers the point while it slides out
  EXPECT_EQ(nav->routeNames(), (QStringList{"/main", "/login"}));
  EXPECT_EQ(answers, QStringList{"+86"});
}
