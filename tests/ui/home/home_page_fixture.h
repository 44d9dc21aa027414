#pragma once
// A home page inside the test window, with short timings, the fake service behind the HTTP client, a
// scripted latency probe and the fake daemon behind the method channel.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QHash>
#include <QTest>
#include <QTimer>
#include <memory>

#include "core/common/event_bus.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/sp_util.h"
#include "core/viewmodel/main_page_vm.h"
#include "ui/home/home_test_support.h"
#include "ui/pages/home/home_page.h"
#include "ui/pages/home/home_widgets.h"

namespace home_test {

inline NodeInfoEntity node(qint64 id, const QString& name, const QString& ip, qint64 weight = 1) {
  NodeInfoEntity n;
  n.nodeId = id;
  n.nodeName = name;
  n.nodeIP = ip;
  n.nodePort = 20000 + id;
  n.pingPort = 30000 + id;
  n.vipLevel = 1;
  n.nodeType = 0;
  n.nodeStatus = 1;
  n.vendorType = 0;
  n.weight = weight;
  return n;
}

inline Json areaJson(qint64 id, const QString& name, const QList<NodeInfoEntity>& nodes) {
  Json list = Json::array();
  for (const auto& n : nodes) list.push_back(n.toJson());
  return Json{{"areaId", id}, {"areaName", name.toStdString()}, {"areaIconUrl", ""}, {"nodes", list}};
}

using test_support::EventRecorder;

class HomePageFixture : public ::testing::Test {
 protected:
  static constexpr int kPollMs = 30;
  static constexpr int kCountdownMs = 60;
  static constexpr int kRetryUnitMs = 40;
  static inline const qint64 kNowMs = 1'800'000'000'000;

  const NodeInfoEntity g1 = node(101, QStringLiteral("香港游戏01"), QStringLiteral("127.0.0.11"));
  const NodeInfoEntity g2 = node(102, QStringLiteral("日本游戏01"), QStringLiteral("127.0.0.12"));
  const NodeInfoEntity v1 = node(201, QStringLiteral("影音香港01"), QStringLiteral("127.0.0.21"));
  const NodeInfoEntity v2 = node(202, QStringLiteral("影音台湾02"), QStringLiteral("127.0.0.22"));
  const NodeInfoEntity v3 = node(203, QStringLiteral("影音新加坡03"), QStringLiteral("127.0.0.23"));

  void SetUp() override {
    hostWindow();
    openSettings();
    ASSERT_TRUE(fake.start());
    useFakeService(fake);
    setAreas({g1, g2}, {v1, v2, v3});
    latencies = {
        {"127.0.0.11", 15}, {"127.0.0.12", 25}, {"127.0.0.21", 10}, {"127.0.0.22", 20}, {"127.0.0.23", 30}};
    auto& sp = SpUtil::instance();
    sp.putString(QStringLiteral("token"), QStringLiteral("token-1"));
    sp.setPassword(QStringLiteral("pw"));
    sp.setProxyMode(0);
    storeUser(member());
  }

  void TearDown() override {
    page.reset();
    closeAllDialogs();
    LoadingOverlay::dismiss();
    QCoreApplication::processEvents();
  }

  static UserInfoEntity member(qint64 vipLevel = 1, qint64 isRealName = 1) {
    UserInfoEntity user;
    user.userId = 7;
    user.userName = QStringLiteral("alice@example.com");
    user.vipLevel = vipLevel;
    user.isGuest = 0;
    user.isRealName = isRealName;
    user.vipExpire = kNowMs / 1000 + 2 * 86400 + 5 * 3600;
    user.vipSecond = 2 * 86400;
    return user;
  }
  static UserInfoEntity guest() {
    UserInfoEntity user = member(0, 0);
    user.userName = QStringLiteral("guest1");
    user.isGuest = 1;
    return user;
  }
  static void storeUser(const UserInfoEntity& user) { SpUtil::instance().setUserInfo(user); }

  void setAreas(const QList<NodeInfoEntity>& games, const QList<NodeInfoEntity>& videos) {
    fake.setData("/api/app/client/area_list",
                 Json{{"games", Json::array({areaJson(1, QStringLiteral("游戏"), games)})},
                      {"videos", Json::array({areaJson(2, QStringLiteral("影音"), videos)})}});
  }

  HomePage::Options options() {
    HomePage::Options o;
    o.pollIntervalMs = pollMs;
    o.countdownIntervalMs = kCountdownMs;
    o.retryUnitMs = retryUnitMs;
    o.nowMs = [] { return kNowMs; };
    // Every node answers after its scripted latency; a node without one stays silent. The answers come
    // `probeDelayMs` late, so a node choice can be caught while it runs.
    o.probe = [this](const QHostAddress& address, quint16, ipc::UdpProbeDone done) {
      const auto it = latencies.constFind(address.toString());
      QTimer::singleShot(probeDelayMs,
                         [done, answer = it == latencies.constEnd() ? std::optional<qint64>() : *it] {
                           if (answer)
                             done(ipc::UdpProbeAnswer{*answer, std::nullopt});
                           else
                             done(std::nullopt);
                         });
    };
    return o;
  }

  void createPage() {
    mainVM = std::make_shared<MainPageVM>();
    page = std::make_unique<HomePage>(mainVM, options(), &hostWindow());
    page->setGeometry(0, 0, 760, 580);
    page->show();
    QCoreApplication::processEvents();
  }

  HomePageVM* vm() const { return page->viewModel(); }
  ConnectCircle* circle() const { return page->findChild<ConnectCircle*>(QStringLiteral("connectCircle")); }
  HomeBarBox* modeBox() const { return page->findChild<HomeBarBox*>(QStringLiteral("modeBox")); }
  HomeBarBox* lineBox() const { return page->findChild<HomeBarBox*>(QStringLiteral("lineBox")); }
  QString userLine() const { return page->findChild<QLabel*>(QStringLiteral("userLine"))->text(); }
  QString digits() const { return page->findChild<DurationBoxes*>(QStringLiteral("durationBoxes"))->text(); }

  void clickCircle() { QTest::mouseClick(circle(), Qt::LeftButton, {}, circle()->rect().center()); }

  // Clicks the circle and waits until the page shows the connection as up.
  void connectUp() {
    clickCircle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm()->isConnected(); }, 5000));
  }

  void grab(const QString& name) const {
    test_support::saveShot(page.get(), QStringLiteral("home_%1").arg(name));
  }

  // The retry unit of the pages created from now on.
  int retryUnitMs = kRetryUnitMs;
  // The poll period of the pages created from now on.
  int pollMs = kPollMs;
  int probeDelayMs = 0;
  FakeService fake;
  FakeDaemon daemon;
  QHash<QString, qint64> latencies;
  std::shared_ptr<MainPageVM> mainVM;
  std::unique_ptr<HomePage> page;
};

}  // namespace home_test
