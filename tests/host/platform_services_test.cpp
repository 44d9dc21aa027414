#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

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

namespace {

// Sets environment variables for one scope and restores them after.
class ScopedEnvironment {
 public:
  void set(const char* name, const QByteArray& value) {
    remember(name);
    qputenv(name, value);
  }
  void unset(const char* name) {
    remember(name);
    qunsetenv(name);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : _saved) {
      if (value)
        qputenv(name, *value);
      else
        qunsetenv(name);
    }
  }

 private:
  void remember(const char* name) {
    _saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
  }
  std::vector<std::pair<const char*, std::optional<QByteArray>>> _saved;
};

// A process of another user that listens on Unix sockets at `paths` (making their folders first) and
// takes every connection, until killed.
pid_t listenAsAnotherUser(uid_t uid, const std::vector<QByteArray>& paths) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child != 0) {
    ::close(ready[1]);
    char byte = 0;
    const bool ok = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return ok ? child : -1;
  }
  if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(1);
  ::umask(0);
  std::vector<pollfd> listeners;
  for (const QByteArray& path : paths) {
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    ::mkdir(folder.constData(), 0777);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0)
      ::_exit(2);
    listeners.push_back(pollfd{fd, POLLIN, 0});
  }
  const char byte = 1;
  if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
  for (;;) {
    ::poll(listeners.data(), listeners.size(), -1);
    for (const pollfd& p : listeners)
      if (p.revents & POLLIN) ::accept(p.fd, nullptr, nullptr);
  }
}

}  // namespace

TEST(SingleInstance, AnotherUsersListenerIsNeverTakenForTheRunningInstance) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A shared temporary folder, as /tmp is, and no runtime folder of this user's.
  ::chmod(QFile::encodeName(dir.path()).constData(), 01777);
  ScopedEnvironment env;
  env.set("TMPDIR", dir.path().toUtf8());
  env.unset("XDG_RUNTIME_DIR");
  const QByteArray tmp = QFile::encodeName(dir.path());
  const QByteArray uid = QByteArray::number(::getuid());
  // The other user got there first: the runtime folder Qt would make, and listeners at the names this
  // user's instance could pick in the temporary folder.
  const pid_t other =
      listenAsAnotherUser(65534, {tmp + "/runtime-root/x.sock", tmp + "/zarvo_desktop-" + uid + ".sock",
                                  tmp + "/zarvo_desktop-" + uid + "/instance.sock"});
  ASSERT_GT(other, 0);

  host::SingleInstance instance;
  EXPECT_FALSE(instance.notifyRunningInstance(500));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST(SingleInstance, WithoutARuntimeFolderTheSocketLiesInAPrivateFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ScopedEnvironment env;
  env.set("TMPDIR", dir.path().toUtf8());
  env.unset("XDG_RUNTIME_DIR");
  const QString path = host::SingleInstance::defaultSocketPath();
  ASSERT_FALSE(path.isEmpty());
  struct stat info {};
  ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, ::getuid());
  EXPECT_EQ(info.st_mode & 077, 0u);

  host::SingleInstance first;
  ASSERT_TRUE(first.listen());
  int reopen = 0;
  QObject::connect(&first, &host::SingleInstance::reopenRequested, [&] { ++reopen; });
  EXPECT_TRUE(host::SingleInstance().notifyRunningInstance(1000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return reopen == 1; }, 5000));
}
