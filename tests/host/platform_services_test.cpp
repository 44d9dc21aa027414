#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QNetworkInformation>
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

// The model name the sign-ins send, from fixture copies of the firmware's DMI folder: vendor and product
// where the firmware names them, else the host name; never the processor type, never empty.
TEST(DeviceInfo, ModelIsTheFirmwaresNameElseTheHostName) {
  const QString hostName = QSysInfo::machineHostName().trimmed();
  const QString byHost = hostName.isEmpty() ? QSysInfo::prettyProductName() : hostName;
  struct Case {
    const char* what;
    std::optional<QByteArray> vendor;   // sys_vendor; none: no such file
    std::optional<QByteArray> product;  // product_name; none: no such file
    QString model;                      // empty: the host name
  };
  const Case cases[] = {
      {"vendor and product", "Dell Inc.\n", "XPS 13 9370\n", "Dell Inc. XPS 13 9370"},
      {"product repeats the vendor", "HP\n", "HP EliteBook 840 G5\n", "HP EliteBook 840 G5"},
      {"vendor is a placeholder", "To Be Filled By O.E.M.\n", "B450M Steel Legend\n", "B450M Steel Legend"},
      {"no vendor file", std::nullopt, "Standard PC (Q35 + ICH9, 2009)\n", "Standard PC (Q35 + ICH9, 2009)"},
      {"stray spaces", "  LENOVO \n", " ThinkPad   X1  Carbon\n", "LENOVO ThinkPad X1 Carbon"},
      {"product placeholder", "ASUSTeK COMPUTER INC.\n", "System Product Name\n", {}},
      {"both default strings", "Default string\n", "Default string\n", {}},
      {"O.E.M. placeholder", "To be filled by O.E.M.\n", "To be filled by O.E.M.\n", {}},
      {"product None", "Micro-Star International Co., Ltd.\n", "None\n", {}},
      {"product not specified", "Gigabyte\n", "Not Specified\n", {}},
      {"only a vendor", "Dell Inc.\n", std::nullopt, {}},
      {"empty product", "Dell Inc.\n", "\n", {}},
      {"blank product", "Dell Inc.\n", "   \n", {}},
      {"empty folder", std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    QTemporaryDir dmi;
    ASSERT_TRUE(dmi.isValid());
    auto write = [&](const char* name, const std::optional<QByteArray>& text) {
      if (!text) return;
      QFile file(dmi.filePath(QString::fromLatin1(name)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(*text);
    };
    write("sys_vendor", c.vendor);
    write("product_name", c.product);
    const engine::DeviceInfo info = host::DeviceInfoPlugin(dmi.path()).deviceInfo();
    EXPECT_EQ(info.model.toStdString(), (c.model.isEmpty() ? byHost : c.model).toStdString()) << c.what;
    EXPECT_EQ(info.systemGuid, QString::fromLatin1(QSysInfo::machineUniqueId())) << c.what;
  }

  // A folder that does not exist (containers), and this machine's own folder.
  QTemporaryDir dir;
  EXPECT_EQ(host::DeviceInfoPlugin(dir.filePath("missing")).deviceInfo().model.toStdString(),
            byHost.toStdString());
  const std::string own = host::DeviceInfoPlugin().deviceInfo().model.toStdString();
  EXPECT_FALSE(own.empty());
  EXPECT_NE(own, QSysInfo::currentCpuArchitecture().toStdString());
  if (!QFileInfo::exists(QStringLiteral("/sys/class/dmi/id/product_name"))) {
    EXPECT_EQ(own, byHost.toStdString());
  }
}

TEST(DeviceInfo, MajorVersionIsTheLeadingNumber) {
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

// The backend (its plug-ins, GLib, a system-bus connection) is loaded at the first subscription, not
// when the host registers the plug-in, before the window's first frame. Runs before any other test here
// touches the process-wide backend.
TEST(ConnectivityPlugin, LoadsItsBackendAtTheFirstSubscription) {
  if (QNetworkInformation::availableBackends().isEmpty()) GTEST_SKIP() << "no backend on this machine";
  ASSERT_EQ(QNetworkInformation::instance(), nullptr);
  host::ConnectivityPlugin connectivity;
  EXPECT_EQ(QNetworkInformation::instance(), nullptr);
  QObject context;
  connectivity.subscribe(&context, [](Connectivity::State) {});
  EXPECT_EQ(QNetworkInformation::instance() != nullptr, connectivity.hasBackend());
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
