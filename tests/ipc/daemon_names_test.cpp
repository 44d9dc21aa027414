// A private daemon root as a process running as root takes it: checked as the system resolves it,
// nothing made for a refused one, and held open once checked. The daemon and its installer both.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ipc/daemon_names.h"
#include "ipc/helper_install.h"

namespace {

constexpr uid_t kOtherUser = 65534;

class DaemonRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the checks apply to a process running as root";
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    QFile build(path(QStringLiteral("daemon-build")));
    ASSERT_TRUE(build.open(QIODevice::WriteOnly));
    build.write("daemon build");
  }
  void TearDown() override {
    ipc::names::setRootOverride(std::nullopt);
    ipc::names::setSystemctlOverride(std::nullopt);
    if (daemon.state() != QProcess::NotRunning) {
      daemon.kill();
      daemon.waitForFinished(5000);
    }
  }

  QString path(const QString& name) const { return dir.filePath(name); }
  void makeFolder(const QString& name, uid_t owner = 0) {
    ASSERT_TRUE(QDir().mkpath(path(name)));
    ASSERT_EQ(::chmod(QFile::encodeName(path(name)).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(path(name)).constData(), owner, owner), 0);
  }
  void makeLink(const QString& name, const QString& target, uid_t owner) {
    QFile::remove(path(name));
    ASSERT_TRUE(QFile::link(path(target), path(name)));
    ASSERT_EQ(::lchown(QFile::encodeName(path(name)).constData(), owner, owner), 0);
  }
  // The daemon started with `root`; its exit code, or -1 while it still runs after a few seconds.
  void startDaemon(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZARVO_DAEMON_ROOT"), root);
    daemon.setProcessEnvironment(env);
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    daemon.start(QStringLiteral(ZARVO_HELPERD_PATH), {});
    ASSERT_TRUE(daemon.waitForStarted(5000));
  }
  int daemonExit(const QString& root) {
    startDaemon(root);
    if (!daemon.waitForFinished(5000)) {
      daemon.kill();
      daemon.waitForFinished(5000);
      return -1;
    }
    return daemon.exitCode();
  }
  ipc::HelperInstallResult install(const QString& root) {
    ipc::names::setRootOverride(root);
    ipc::names::setSystemctlOverride(QStringLiteral("/bin/true"));
    return ipc::installHelper(path(QStringLiteral("daemon-build")), 1234);
  }
  // Every folder and file under the test folder, by path relative to it.
  std::string everything() const {
    QStringList all;
    QDir base(dir.path());
    QDirIterator it(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all << base.relativeFilePath(it.next());
    all.sort();
    return all.join(u' ').toStdString();
  }

  QTemporaryDir dir{QStringLiteral("/tmp/dn-XXXXXX")};
  QProcess daemon;
};

}  // namespace

TEST_F(DaemonRootTest, ARefusedRootGetsNothingMadeByTheDaemonOrTheInstaller) {
  makeFolder(QStringLiteral("away/deep"));
  makeFolder(QStringLiteral("theirs"), kOtherUser);
  makeLink(QStringLiteral("ulink"), QStringLiteral("away/deep"), kOtherUser);
  const std::string before = everything();

  // Each root lies under something another user controls, as the system resolves the path: written
  // cleaned ("away/zr", "zr") it would look like root's. The last has a name the system cannot take,
  // below a folder that would be new.
  for (const QString& root :
       {QStringLiteral("theirs/zr"), QStringLiteral("ulink/zr"), QStringLiteral("ulink/../zr"),
        QStringLiteral("theirs/../zr/x"), QStringLiteral("newA/") + QString(300, u'n')}) {
    SCOPED_TRACE(root.left(40).toStdString());
    const QString full = dir.path() + u'/' + root;
    ipc::names::setRootOverride(full);
    ipc::names::HeldRoot held;
    EXPECT_TRUE(ipc::names::holdOverridesForThisProcess(&held).contains(QStringLiteral("the daemon root")));
    ipc::names::setRootOverride(std::nullopt);
    EXPECT_NE(daemonExit(full), 0);
    EXPECT_EQ(everything(), before);
    const ipc::HelperInstallResult installed = install(full);
    EXPECT_FALSE(installed.ok);
    EXPECT_TRUE(installed.error.contains(QStringLiteral("the daemon root"))) << installed.error.toStdString();
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(DaemonRootTest, ARootTheSystemCannotMakeWholeLeavesNothingMade) {
  makeFolder(QStringLiteral("small"));
  const QByteArray small = QFile::encodeName(path(QStringLiteral("small")));
  // A file system with room for two more folders: the root needs four.
  if (::mount("tmpfs", small.constData(), "tmpfs", 0, "mode=0755,nr_inodes=3") != 0)
    GTEST_SKIP() << "needs the right to mount a file system";
  const QString root = path(QStringLiteral("small/a/b/c/d"));
  ipc::names::setRootOverride(root);
  ipc::names::HeldRoot held;
  EXPECT_TRUE(ipc::names::holdOverridesForThisProcess(&held).contains(QStringLiteral("the daemon root")));
  EXPECT_EQ(everything(), "daemon-build small");
  EXPECT_NE(daemonExit(root), 0);
  EXPECT_EQ(everything(), "daemon-build small");
  const ipc::HelperInstallResult installed = install(root);
  EXPECT_FALSE(installed.ok);
  EXPECT_EQ(everything(), "daemon-build small");
  ::umount2(small.constData(), MNT_DETACH);
}

TEST_F(DaemonRootTest, AMissingRootIsMadeByRootThroughFoldersAndLinksOfRoots) {
  makeFolder(QStringLiteral("away/deep"));
  makeLink(QStringLiteral("rlink"), QStringLiteral("away/deep"), 0);
  // As the system resolves it: rlink/.. is away.
  const QString root = path(QStringLiteral("rlink/../new/zr"));
  const ipc::HelperInstallResult installed = install(root);
  ASSERT_TRUE(installed.ok) << installed.error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("new"))));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("away/new/zr"))).constData(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  ipc::names::setRootOverride(root);
  EXPECT_EQ(ipc::readAllowedUsers(ipc::names::allowedUserPath()), std::set<uid_t>{1234});
}

TEST_F(DaemonRootTest, TheRootStaysTheOneCheckedWhenItsLinkIsChangedAfterwards) {
  makeFolder(QStringLiteral("checked"));
  makeFolder(QStringLiteral("other"));
  makeLink(QStringLiteral("root"), QStringLiteral("checked"), 0);
  const QString root = path(QStringLiteral("root"));
  ipc::names::setRootOverride(root);
  ipc::names::HeldRoot held;
  ASSERT_EQ(ipc::names::holdOverridesForThisProcess(&held), QString());
  makeLink(QStringLiteral("root"), QStringLiteral("other"), 0);

  const QString users = held.local(ipc::names::allowedUserPath());
  ASSERT_TRUE(QDir().mkpath(QFileInfo(users).absolutePath()));
  QFile file(users);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("1234\n");
  file.close();
  EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("checked/etc/net.zarvo.desktop.helper/allowed-user"))));
  EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("other/etc"))));

  // The daemon likewise: the socket it listens on, and removes at its end, is the one in the folder it
  // checked, whatever the link has come to name meanwhile.
  ipc::names::setRootOverride(std::nullopt);
  makeLink(QStringLiteral("root"), QStringLiteral("checked"), 0);
  startDaemon(root);
  const QString socket =
      path(QStringLiteral("checked/run/net.zarvo.desktop.helper/net.zarvo.desktop.helper.sock"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QLocalSocket probe;
        probe.connectToServer(socket);
        return probe.waitForConnected(200);
      },
      10000));
  makeLink(QStringLiteral("root"), QStringLiteral("other"), 0);
  daemon.terminate();
  ASSERT_TRUE(daemon.waitForFinished(10000));
  EXPECT_EQ(daemon.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(socket));
}
