#include <gtest/gtest.h>

#include <QTest>

#include "core/common/base_view_model.h"
#include "core/utils/count_down_utils.h"

TEST(CountDown, FullRunDeliversFiftyNineDownToOneThenSixty) {
  auto& cd = CountDownUtils::instance();
  cd.setTickInterval(1);
  std::vector<int> ticks;
  const int id = cd.addListener([&](int c) { ticks.push_back(c); });
  cd.startCountDown();
  cd.startCountDown();  // second start while running: ignored
  ASSERT_TRUE(QTest::qWaitFor([&] { return !cd.running(); }, 5000));
  ASSERT_EQ(ticks.size(), 60u);
  for (int i = 0; i < 59; ++i) EXPECT_EQ(ticks[i], 59 - i);
  EXPECT_EQ(ticks.back(), 60);
  EXPECT_EQ(cd.count, 60);

  // Idle again: a new start works; closing it stops the ticks without a call for the reset.
  ticks.clear();
  cd.setTickInterval(20);
  cd.startCountDown();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ticks.empty(); }, 2000));
  cd.closeCountDown();
  const size_t seen = ticks.size();
  QTest::qWait(80);
  EXPECT_EQ(ticks.size(), seen);
  EXPECT_EQ(cd.count, 60);
  cd.removeListener(id);
}

TEST(CountDown, EveryListenerSeesEveryTickUntilRemoved) {
  auto& cd = CountDownUtils::instance();
  cd.setTickInterval(1);
  std::vector<int> first, second;
  const int a = cd.addListener([&](int c) { first.push_back(c); });
  const int b = cd.addListener([&](int c) { second.push_back(c); });
  cd.startCountDown();
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.size() >= 3; }, 5000));
  cd.removeListener(a);
  const size_t firstSeen = first.size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !cd.running(); }, 5000));
  EXPECT_EQ(first.size(), firstSeen);
  ASSERT_EQ(second.size(), 60u);
  EXPECT_EQ(second.back(), 60);
  cd.removeListener(b);
  cd.setTickInterval(1000);
}

TEST(BaseViewModel, NotifiesUntilDisposedThenNobody) {
  BaseViewModel vm;
  int a = 0, b = 0;
  vm.addListener([&] { ++a; });
  vm.addListener([&] { ++b; });
  vm.notifyListeners();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  vm.dispose();
  EXPECT_TRUE(vm.disposed());
  EXPECT_NO_THROW(vm.notifyListeners());
  EXPECT_EQ(a, 1);
  vm.addListener([&] { ++a; });  // a disposed model is never revived
  vm.notifyListeners();
  EXPECT_EQ(a, 1);
}
