// The connection manager against a recording stand-in for the host's side of the channel, and the two
// small view models of the main frame and the node lists.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

#include "core/common/constants.h"
#include "core/model/area_entities.h"
#include "core/viewmodel/main_page_vm.h"
#include "core/viewmodel/nodes_page_vm.h"
#include "ui/start/start_test_support.h"

using namespace start_test;

namespace {

UserInfoEntity registeredUser(const QString& name) {
  UserInfoEntity user;
  user.userName = name;
  user.isGuest = 0;
  user.vipLevel = 1;
  return user;
}

NodeInfoEntity node(const QString& ip, qint64 port) {
  NodeInfoEntity n;
  n.nodeId = 7;
  n.nodeIP = ip;
  n.nodePort = port;
  return n;
}

class ConnectManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    openSettings();
    clearAccount();
    device.info.systemGuid = QStringLiteral("guid-42");
    device.info.model = QStringLiteral("Macmini9,1");
  }

  // The arguments of the one "buildProxy" sent for `n`.
  QVariantMap buildFor(const NodeInfoEntity& n) {
    OpenConnectManager::instance().openConnectLib(n);
    host.fence();
    const auto builds = host.callsOf(QStringLiteral("buildProxy"));
    if (builds.size() != 1) {
      ADD_FAILURE() << "buildProxy sent " << builds.size() << " times";
      return {};
    }
    return builds.first().arguments.toMap();
  }

  QTemporaryDir folder;
  FakeChannelHost host;
  FakeDeviceInfo device;
  FakePaths paths{folder.path()};
  Published publishedDevice{engine::plugin_keys::kDeviceInfo, &device};
  Published publishedPaths{engine::plugin_keys::kPathProvider, &paths};
};

TEST_F(ConnectManagerTest, BuildProxyCarriesTheNodeTheAccountAndTheRuleFiles) {
  auto& sp = SpUtil::instance();
  sp.setUserInfo(registeredUser(QStringLiteral("alice@example.com")));
  sp.setPassword(QStringLiteral("s3cret"));
  sp.setProxyMode(1);

  const QVariantMap args = buildFor(node(QStringLiteral("10.0.0.8"), 443));
  const QString base = folder.path();
  const QVariantMap expected{
      {"proxy", "openc://10.0.0.8:443"},
      {"userName", "alice@example.com"},
      {"pwd", "s3cret"},
      {"logLevel", "debug"},
      {"gameDomainPath", base + "/.qopmr_zarvo/libs/gamedomain.txt"},
      {"gameIpPath", base + "/.qopmr_zarvo/libs/gameip.mmdb"},
      {"videoDomainPath", base + "/.qopmr_zarvo/libs/videodomain.txt"},
      {"videoIpPath", base + "/.qopmr_zarvo/libs/videoip.mmdb"},
      {"uniqueId", "guid-42"},
      {"device", "Macmini9,1"},
      {"gfwIn", "1"},
      {"smartMode", "1"},
  };
  EXPECT_EQ(args, expected);
  // The host takes every value as text.
  for (auto it = args.begin(); it != args.end(); ++it)
    EXPECT_EQ(it.value().typeId(), QMetaType::QString) << it.key().toStdString();
}

TEST_F(ConnectManagerTest, SmartModeFollowsTheStoredProxyMode) {
  struct Case {
    std::optional<int> stored;
    QString smartMode;
  };
  const Case cases[] = {{21, "2"}, {20, "2"}, {1, "1"}, {0, "0"}, {std::nullopt, "0"}};
  auto& sp = SpUtil::instance();
  sp.setUserInfo(registeredUser(QStringLiteral("bob")));
  for (const Case& c : cases) {
    if (c.stored)
      sp.setProxyMode(*c.stored);
    else
      sp.remove(storeKey(StoreKeys::proxyMode));
    host.calls.clear();
    const QVariantMap args = buildFor(node(QStringLiteral("1.2.3.4"), 80));
    EXPECT_EQ(args.value("smartMode").toString(), c.smartMode) << "stored " << c.stored.value_or(-1);
  }
}

TEST_F(ConnectManagerTest, MissingPasswordAndDeviceIdAreSentAsEmptyTexts) {
  SpUtil::instance().setUserInfo(registeredUser(QStringLiteral("bob")));
  device.info.systemGuid.clear();
  const QVariantMap args = buildFor(node(QStringLiteral("1.2.3.4"), 80));
  ASSERT_TRUE(args.contains("pwd"));
  EXPECT_EQ(args.value("pwd").typeId(), QMetaType::QString);
  EXPECT_EQ(args.value("pwd").toString(), "");
  EXPECT_EQ(args.value("uniqueId").typeId(), QMetaType::QString);
  EXPECT_EQ(args.value("uniqueId").toString(), "");
}

TEST_F(ConnectManagerTest, NoStoredUserSendsNothing) {
  OpenConnectManager::instance().openConnectLib(node(QStringLiteral("1.2.3.4"), 80));
  host.fence();
  EXPECT_TRUE(host.calls.isEmpty()) << host.methods().join(',').toStdString();
}

TEST_F(ConnectManagerTest, CommandsWithoutAnAnswerSendTheirArguments) {
  auto& m = OpenConnectManager::instance();
  m.setProxyMode(2);
  m.stopConnectLib();
  m.reconnConnectLib();
  host.fence();
  ASSERT_EQ(host.methods(), (QStringList{"setProxyMode", "stop", "reconn"}));
  EXPECT_EQ(host.calls[0].arguments, QVariant(QVariantMap{{"mode", "2"}}));
  EXPECT_FALSE(host.calls[1].arguments.isValid());
  EXPECT_FALSE(host.calls[2].arguments.isValid());
}

TEST_F(ConnectManagerTest, CommandsWithoutAnAnswerIgnoreHostFailures) {
  host.answer = [](const engine::MethodCall&, const engine::MethodResponder& r) {
    r.error("boom", "no daemon");
  };
  auto& m = OpenConnectManager::instance();
  m.stopConnectLib();  // nothing to report to, nothing may crash
  m.setProxyMode(0);
  host.fence();
  EXPECT_EQ(host.methods(), (QStringList{"stop", "setProxyMode"}));
}

TEST_F(ConnectManagerTest, ProcessCodeAnswers) {
  struct Case {
    const char* what;
    engine::MethodResult answer;
    std::optional<qint64> code;  // nothing: the caller gets an error
  };
  const Case cases[] = {
      {"null counts as 0", engine::MethodResult::success(QVariant()), 0},
      {"up", engine::MethodResult::success(2), 2},
      {"64-bit integer", engine::MethodResult::success(qint64(8)), 8},
      // Above 32 bits the value stays what it is: 2^32 + 2 is no "up", -2^32 no "no connection".
      {"above 32 bits", engine::MethodResult::success(qint64(4294967298)), 4294967298},
      {"below -2^31", engine::MethodResult::success(qint64(-4294967296)), -4294967296},
      {"largest 64-bit", engine::MethodResult::success(std::numeric_limits<qint64>::max()),
       std::numeric_limits<qint64>::max()},
      {"text is a type error", engine::MethodResult::success(QStringLiteral("2")), std::nullopt},
      {"host error", engine::MethodResult::error("daemon", "no reply"), std::nullopt},
      {"method missing", engine::MethodResult::notImplemented(), std::nullopt},
  };
  for (const Case& c : cases) {
    host.answer = [&c](const engine::MethodCall&, const engine::MethodResponder& r) {
      switch (c.answer.kind) {
        case engine::MethodResult::Kind::Success:
          return r.success(c.answer.value);
        case engine::MethodResult::Kind::Error:
          return r.error(c.answer.errorCode, c.answer.errorMessage);
        case engine::MethodResult::Kind::NotImplemented:
          return r.notImplemented();
      }
    };
    std::optional<qint64> code;
    std::optional<ChannelError> error;
    OpenConnectManager::instance().getProcessCode([&](qint64 v) { code = v; },
                                                  [&](const ChannelError& e) { error = e; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return code || error; }, 5000)) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(error.has_value(), !c.code.has_value()) << c.what;
  }
  EXPECT_EQ(host.callsOf("queryProcessCode").size(), std::size(cases));
}

TEST_F(ConnectManagerTest, StartAnswersTheDaemonsCodeOrNothing) {
  struct Case {
    QVariant answer;
    std::optional<qint64> result;
  };
  const Case cases[] = {
      {QVariant(0), 0},
      {QVariant(), std::nullopt},
      {QVariant(qint64(7)), 7},
      // 2^32 is not "started", however many bits a reader keeps.
      {QVariant(qint64(4294967296)), 4294967296},
      {QVariant(qint64(-4294967295)), -4294967295},
  };
  for (const Case& c : cases) {
    host.answer = [&c](const engine::MethodCall&, const engine::MethodResponder& r) { r.success(c.answer); };
    bool back = false;
    std::optional<qint64> result = -1;
    OpenConnectManager::instance().startConnectLib([&](std::optional<qint64> r) {
      result = r;
      back = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return back; }, 5000));
    EXPECT_EQ(result, c.result) << c.answer.toString().toStdString();
  }
}

TEST_F(ConnectManagerTest, PingSendsTheModelAndReturnsTheDaemonsList) {
  const QString model = QStringLiteral(R"([{"nodeId":1,"ip":"127.0.0.1","port":9}])");
  const QString reply = QStringLiteral(R"([{"nodeId":1,"mill":12}])");
  host.answer = [reply](const engine::MethodCall&, const engine::MethodResponder& r) { r.success(reply); };
  std::optional<QString> answer;
  bool back = false;
  OpenConnectManager::instance().doPing(model, [&](std::optional<QString> a) {
    answer = a;
    back = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return back; }, 5000));
  EXPECT_EQ(answer, reply);
  ASSERT_EQ(host.calls.size(), 1);
  const QVariantMap args = host.calls[0].arguments.toMap();
  EXPECT_EQ(args.value("model"), QVariant(model));
  EXPECT_EQ(args.value("isProxy").typeId(), QMetaType::Int);
  EXPECT_EQ(args.value("isProxy").toInt(), 0);
}

TEST_F(ConnectManagerTest, LoadLibCreatesTheHiddenFolderOnce) {
  paths.appSupport = folder.filePath(QStringLiteral("fresh/Application Support"));
  const QString hidden = paths.appSupport + QStringLiteral("/.qopmr_zarvo");
  ASSERT_FALSE(QDir(hidden).exists());
  QString error;
  ASSERT_TRUE(OpenConnectManager::instance().loadLib(&error)) << error.toStdString();
  EXPECT_TRUE(QDir(hidden).exists());
  // A second call leaves what is there alone.
  QFile marker(hidden + QStringLiteral("/marker"));
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  EXPECT_TRUE(OpenConnectManager::instance().loadLib(&error));
  EXPECT_TRUE(QFile::exists(hidden + QStringLiteral("/marker")));
  EXPECT_EQ(QDir(hidden).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"marker"});
}

TEST_F(ConnectManagerTest, LoadLibReportsAFolderThatCannotBeCreated) {
  // A file where the application-support folder should be.
  QFile blocker(folder.filePath(QStringLiteral("blocked")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  paths.appSupport = blocker.fileName();
  QString error;
  EXPECT_FALSE(OpenConnectManager::instance().loadLib(&error));
  EXPECT_FALSE(error.isEmpty());
}

// --- view models ---

TEST(NodesPageVMTest, StartsOnTheListOfTheStoredMode) {
  openSettings();
  struct Case {
    std::optional<int> stored;
    int nodeType;  // 0 game lines, 1 video lines
  };
  const Case cases[] = {{0, 1}, {1, 0}, {20, 1}, {21, 0}, {5, 1}, {std::nullopt, 1}};
  for (const Case& c : cases) {
    if (c.stored)
      SpUtil::instance().setProxyMode(*c.stored);
    else
      SpUtil::instance().remove(storeKey(StoreKeys::proxyMode));
    EXPECT_EQ(NodesPageVM().nodeType(), c.nodeType) << "stored " << c.stored.value_or(-1);
  }
}

TEST(NodesPageVMTest, NotifiesOnlyWhenTheListChanges) {
  openSettings();
  SpUtil::instance().setProxyMode(0);
  NodesPageVM vm;
  int notified = 0;
  vm.addListener([&] { ++notified; });
  vm.setNodeType(1);  // already the video list
  EXPECT_EQ(notified, 0);
  vm.setNodeType(0);
  EXPECT_EQ(vm.nodeType(), 0);
  EXPECT_EQ(notified, 1);
  vm.setNodeType(0);
  EXPECT_EQ(notified, 1);
}

TEST(MainPageVMTest, WithoutAStoredUser) {
  openSettings();
  clearAccount();
  MainPageVM vm;
  EXPECT_FALSE(vm.userInfo().has_value());
  EXPECT_TRUE(vm.gameOtherNodes.isEmpty());
  EXPECT_EQ(vm.currentIndex, 0);
  EXPECT_EQ(vm.areaResult, nullptr);
  EXPECT_FALSE(vm.selectNode.has_value());
}

TEST(MainPageVMTest, TakesTheStoredUserAndTellsOfChanges) {
  openSettings();
  SpUtil::instance().setUserInfo(registeredUser(QStringLiteral("carol")));
  MainPageVM vm;
  ASSERT_TRUE(vm.userInfo().has_value());
  EXPECT_EQ(vm.userInfo()->userName, "carol");
  int notified = 0;
  vm.addListener([&] { ++notified; });
  vm.setUserInfo(registeredUser(QStringLiteral("dave")));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(vm.userInfo()->userName, "dave");
  const engine::PackageInfo info = vm.getPackageInfo();
  EXPECT_EQ(info.version, QStringLiteral(ZARVO_APP_VERSION));
  EXPECT_EQ(notified, 2);
  vm.dispose();
  vm.setUserInfo(std::nullopt);
  EXPECT_EQ(notified, 2);
}

}  // namespace
