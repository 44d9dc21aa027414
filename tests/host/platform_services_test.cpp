#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "host/connectivity_plugin.h"
#include "host/single_instance.h"
#include "host/system_info_plugins.h"
#include "host/url_launcher_plugin.h"
#include "host/window_manager_plugin.h"

using engine::Connectivity;

TEST(UrlLauncher, OpensOnlyWebAddresses) {
  QList<QUrl> opened;
  host::UrlLauncherPlugin launcher([&](const QUrl& url) {
    opened << url;
    return true;
  });
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.com/support?x=1", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"ftp://example.com/file", false},
      {"weixin://dl/business", false},
      {"https://", false},
      {"/relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const qsizetype before = opened.size();
    EXPECT_EQ(launcher.launch(QUrl(c.url)), c.opens) << c.url;
    EXPECT_EQ(opened.size() - before, c.opens ? 1 : 0) << c.url;
  }
}

TEST(DeviceInfo, ReadsModelAndMajorVersion) {
  QTemporaryDir dir;
  const QString dmi = dir.filePath("product_name");
  QFile file(dmi);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Zarvo Test Board\n");
  file.close();
  EXPECT_EQ(host::DeviceInfoPlugin(dmi).deviceInfo().model, "Zarvo Test Board");
  EXPECT_EQ(host::DeviceInfoPlugin(dmi).deviceInfo().systemGuid,
            QString::fromLatin1(QSysInfo::machineUniqueId()));

  // Without DMI (containers) the model is still a stable, non-empty name.
  const auto fallback = host::DeviceInfoPlugin(dir.filePath("missing")).deviceInfo();
  EXPECT_FALSE(fallback.model.isEmpty());
  EXPECT_EQ(fallback.model, host::DeviceInfoPlugin(dir.filePath("missing")).deviceInfo().model);

  EXPECT_EQ(engine::majorVersionOf("12"), 12);
  EXPECT_EQ(engine::majorVersionOf("22.04"), 22);
  EXPECT_EQ(engine::majorVersionOf("bookworm/sid"), 0);
  EXPECT_EQ(engine::majorVersionOf(""), 0);
  EXPECT_EQ(engine::majorVersionOf("99999999999999"), 999999999);  // no overflow
}

TEST(PackageAndPaths, FollowTheApplicationsNames) {
  QCoreApplication::setOrganizationName("zarvo");
  QCoreApplication::setApplicationName("zarvo_desktop");
  EXPECT_EQ(host::PackageInfoPlugin().packageInfo().version, ZARVO_APP_VERSION);
  EXPECT_EQ(host::PathProviderPlugin().applicationSupportDirectory(),
            qEnvironmentVariable("XDG_DATA_HOME") + "/zarvo/zarvo_desktop");
  EXPECT_FALSE(host::PathProviderPlugin().applicationSupportDirectory().endsWith('/'));
}

TEST(ConnectivityPlugin, ReportsTheCurrentStateFirstThenEveryChange) {
  host::ConnectivityPlugin connectivity;
  QObject context;
  std::vector<Connectivity::State> seen;
  const int id = connectivity.subscribe(&context, [&](Connectivity::State s) { seen.push_back(s); });
  EXPECT_TRUE(seen.empty());  // never inside subscribe()
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1; }, 5000));
  EXPECT_EQ(seen[0], connectivity.currentState());

  connectivity.report(Connectivity::State::None);
  connectivity.report(Connectivity::State::Connected);
  EXPECT_EQ(seen, (std::vector<Connectivity::State>{connectivity.currentState(), Connectivity::State::None,
                                                    Connectivity::State::Connected}));
  connectivity.unsubscribe(id);
  connectivity.report(Connectivity::State::None);
  EXPECT_EQ(seen.size(), 3u);

  // A subscription ends with its context.
  auto* shortLived = new QObject;
  int calls = 0;
  connectivity.subscribe(shortLived, [&](Connectivity::State) { ++calls; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 5000));
  delete shortLived;
  connectivity.report(Connectivity::State::None);
  EXPECT_EQ(calls, 1);
}

TEST(WindowManagerPlugin, WaitsUntilReadyThenShowsFocusesHidesAndMinimises) {
  QWidget window;
  host::WindowManagerPlugin wm(&window);
  int initialised = 0, ready = 0;
  wm.ensureInitialized([&] { ++initialised; });
  wm.waitUntilReadyToShow([&] { ++ready; });
  QTest::qWait(50);
  EXPECT_EQ(initialised, 1);
  EXPECT_EQ(ready, 0);  // not before the host says so
  wm.markReadyToShow();
  EXPECT_EQ(ready, 0);  // queued
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready == 1; }, 5000));
  wm.waitUntilReadyToShow([&] { ++ready; });  // once ready, later waits end at once
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready == 2; }, 5000));

  wm.show();
  wm.focus();
  EXPECT_TRUE(wm.isVisible());
  wm.minimize();
  EXPECT_TRUE(window.isMinimized());
  wm.show();
  EXPECT_FALSE(window.isMinimized());
  wm.hide();
  EXPECT_FALSE(wm.isVisible());
  wm.startDragging();  // harmless without a pressed mouse button
}

TEST(SingleInstance, ASecondStartAsksTheFirstToReopen) {
  QTemporaryDir dir;
  const QString path = dir.filePath("instance.sock");
  host::SingleInstance first(path);
  EXPECT_FALSE(first.notifyRunningInstance(200));  // nobody runs yet
  ASSERT_TRUE(first.listen());
  int reopen = 0;
  QObject::connect(&first, &host::SingleInstance::reopenRequested, [&] { ++reopen; });

  host::SingleInstance second(path);
  EXPECT_TRUE(second.notifyRunningInstance(1000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return reopen == 1; }, 5000));
}

TEST(SingleInstance, AStaleSocketFileDoesNotBlockStarting) {
  QTemporaryDir dir;
  const QString path = dir.filePath("instance.sock");
  {
    QLocalServer crashed;
    ASSERT_TRUE(crashed.listen(path));
    crashed.close();
  }
  QFile stale(path);
  if (!stale.exists()) {  // recreate a leftover file as a crash would leave it
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
  }
  host::SingleInstance instance(path);
  EXPECT_FALSE(instance.notifyRunningInstance(200));
  EXPECT_TRUE(instance.listen());
}
