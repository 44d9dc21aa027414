// The launch-time daemon check and installation, with the daemon's paths under a temporary root and a
// fake service manager and privilege-escalation program.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include "host/helper_installer.h"
#include "ipc/daemon_names.h"
#include "ipc/helper_install.h"
#include "support/null_daemon_commands.h"

namespace {

class VersionOnlyDaemon : public test_support::NullDaemonCommands {
 public:
  explicit VersionOnlyDaemon(std::optional<QString> version) : _version(std::move(version)) {}
  int versionQueries = 0;

  std::optional<QString> getVersion() override {
    ++versionQueries;
    return _version;
  }

 private:
  std::optional<QString> _version;
};

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeScript(const QString& path, const QString& body) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.filePath("root");
    QDir().mkpath(root);
    systemctlLog = dir.filePath("systemctl.log");
    pkexecLog = dir.filePath("pkexec.log");
    setSystemctl(0);
    // The environment rather than the setters, so a daemon started by the fake pkexec sees them too.
    qputenv("ZARVO_DAEMON_ROOT", root.toUtf8());
    qputenv("ZARVO_SYSTEMCTL", dir.filePath("systemctl").toUtf8());
    qputenv("ZARVO_PKEXEC", dir.filePath("pkexec").toUtf8());
    helperBinary = dir.filePath("zarvo_helperd");
    QFile f(helperBinary);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("daemon build 2");
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  void TearDown() override {
    qunsetenv("ZARVO_DAEMON_ROOT");
    qunsetenv("ZARVO_SYSTEMCTL");
    qunsetenv("ZARVO_PKEXEC");
  }

  void setSystemctl(int exitCode) {
    const QString record = QStringLiteral("echo \"$*\" >> '%1'\n").arg(systemctlLog);
    writeScript(dir.filePath("systemctl"),
                exitCode == 0 ? record + "exit 0"
                              : record + QStringLiteral("echo 'unit trouble' >&2\nexit %1").arg(exitCode));
  }
  void installOldDaemon() {
    QDir().mkpath(QFileInfo(ipc::names::installedBinaryPath()).absolutePath());
    QFile f(ipc::names::installedBinaryPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("daemon build 1");
  }

  host::HelperInstaller::Options options(bool asRoot) {
    host::HelperInstaller::Options o;
    o.standardOutput = [this](const QString& line) { out.append(line); };
    o.systemLog = [this](const QString& line) { log.append(line); };
    o.helperBinary = helperBinary;
    o.runningAsRoot = asRoot;
    o.allowedUid = 1234;
    return o;
  }

  QString pathLine() const { return "\"path: " + root + "/usr/local/libexec/net.zarvo.desktop.helper\""; }

  QTemporaryDir dir;
  QString root;
  QString systemctlLog;
  QString pkexecLog;
  QString helperBinary;
  QStringList out;
  QStringList log;
};

}  // namespace

TEST_F(InstallerTest, TheInstalledVersionDecidesInTextOrder) {
  struct Case {
    bool fileExists;
    std::optional<QString> reply;
    QString versionLine;  // empty: no version line
    bool installs;
  };
  const std::vector<Case> cases{
      {true, "1.4", "\"HelperVersion: 1.4\"", false},
      {true, "1.3", "\"HelperVersion: 1.3\"", true},
      {true, "1.10", "\"HelperVersion: 1.10\"", true},
      {true, "1.5", "\"HelperVersion: 1.5\"", false},
      {true, "1.4.1", "\"HelperVersion: 1.4.1\"", false},
      {true, "2.0", "\"HelperVersion: 2.0\"", false},
      {true, std::nullopt, "\"HelperVersion: 1.0\"", true},
      {true, "", "\"HelperVersion: \"", true},
      {false, "1.4", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versionLine.toStdString() + (c.fileExists ? "" : "(no file)"));
    QDir(root).removeRecursively();
    QFile::remove(systemctlLog);
    out.clear();
    log.clear();
    if (c.fileExists) installOldDaemon();

    VersionOnlyDaemon daemon(c.reply);
    host::HelperInstaller(daemon, options(true)).installHelperDaemon();

    QStringList expected{pathLine()};
    if (!c.versionLine.isEmpty()) expected << c.versionLine;
    if (c.installs) expected << "\"installHelperDaemon result: true\"";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(daemon.versionQueries, c.fileExists ? 1 : 0);
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    EXPECT_EQ(readText(ipc::names::installedBinaryPath()),
              c.installs ? "daemon build 2" : (c.fileExists ? "daemon build 1" : ""));
  }
}

TEST_F(InstallerTest, AsRootTheDaemonIsCopiedRegisteredAndStarted) {
  VersionOnlyDaemon daemon(QStringLiteral("1.3"));
  installOldDaemon();
  host::HelperInstaller(daemon, options(true)).installHelperDaemon();

  const QString installed = root + "/usr/local/libexec/net.zarvo.desktop.helper";
  EXPECT_EQ(readText(installed), "daemon build 2");
  EXPECT_TRUE(QFileInfo(installed).isExecutable());
  EXPECT_EQ(readText(root + "/etc/net.zarvo.desktop.helper/allowed-user"), "1234\n");
  const QString unit = readText(root + "/etc/systemd/system/net.zarvo.desktop.helper.service");
  EXPECT_TRUE(unit.contains("ExecStart=" + installed + "\n")) << unit.toStdString();
  EXPECT_TRUE(unit.contains("WantedBy=multi-user.target"));
  EXPECT_EQ(
      readText(systemctlLog),
      "daemon-reload\nenable net.zarvo.desktop.helper.service\nrestart net.zarvo.desktop.helper.service\n");
  // No temporary files are left beside the installed ones.
  EXPECT_EQ(QDir(root + "/usr/local/libexec").entryList(QDir::Files),
            QStringList{"net.zarvo.desktop.helper"});
}

TEST_F(InstallerTest, AFailingServiceManagerIsLoggedAndTheResultIsFalse) {
  setSystemctl(1);
  VersionOnlyDaemon daemon(std::nullopt);
  host::HelperInstaller(daemon, options(true)).installHelperDaemon();
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith("[SMJBS]: Helper bless failed with error systemctl daemon-reload failed"))
      << log[0].toStdString();
  EXPECT_TRUE(log[0].contains("unit trouble"));
  EXPECT_EQ(out.last(), "\"installHelperDaemon result: false\"");
}

TEST_F(InstallerTest, AMissingDaemonBuildIsLoggedAndTheResultIsFalse) {
  QFile::remove(helperBinary);
  // pkexec would report a missing program like a refused authorisation; it must not get that far.
  writeScript(dir.filePath("pkexec"), QStringLiteral("echo called >> '%1'\nexit 127").arg(pkexecLog));
  for (bool asRoot : {true, false}) {
    SCOPED_TRACE(asRoot ? "as root" : "through pkexec");
    out.clear();
    log.clear();
    VersionOnlyDaemon daemon(std::nullopt);
    host::HelperInstaller(daemon, options(asRoot)).installHelperDaemon();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("[SMJBS]: Helper bless failed with error cannot ")) << log[0].toStdString();
    EXPECT_TRUE(log[0].contains(helperBinary));
    EXPECT_EQ(out, (QStringList{pathLine(), "\"installHelperDaemon result: false\""}));
  }
  EXPECT_FALSE(QFile::exists(systemctlLog));
  EXPECT_FALSE(QFile::exists(pkexecLog));
}

TEST_F(InstallerTest, WithoutRootTheDaemonInstallsItselfThroughPkexecWithAnArgumentList) {
  // The fake pkexec records its arguments one per line, then runs them as pkexec does: with an empty
  // environment but for its record of the caller.
  writeScript(
      dir.filePath("pkexec"),
      QStringLiteral("for a in \"$@\"; do echo \"$a\" >> '%1'; done\nexec env -i PKEXEC_UID=1234 \"$@\"")
          .arg(pkexecLog));
  VersionOnlyDaemon daemon(QStringLiteral("1.10"));
  installOldDaemon();
  auto o = options(false);
  o.helperBinary = QStringLiteral(ZARVO_HELPERD_PATH);
  host::HelperInstaller(daemon, o).installHelperDaemon();

  // The overrides travel as arguments; the user is pkexec's caller, named by no argument.
  EXPECT_EQ(readText(pkexecLog), QStringLiteral(ZARVO_HELPERD_PATH) + "\n--install\n--root\n" + root +
                                     "\n--systemctl\n" + dir.filePath("systemctl") + "\n");
  EXPECT_EQ(out,
            (QStringList{pathLine(), "\"HelperVersion: 1.10\"", "\"installHelperDaemon result: true\""}));
  EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
  EXPECT_EQ(readBytes(ipc::names::installedBinaryPath()), readBytes(QStringLiteral(ZARVO_HELPERD_PATH)));
  EXPECT_EQ(readText(ipc::names::allowedUserPath()), "1234\n");
  EXPECT_EQ(
      readText(systemctlLog),
      "daemon-reload\nenable net.zarvo.desktop.helper.service\nrestart net.zarvo.desktop.helper.service\n");
}

TEST_F(InstallerTest, UnderAPrivateRootTheSystemsPkexecAndSystemctlNeverRun) {
  // What the system would run, found on the search path: each records that it ran.
  const QString bin = dir.filePath("bin");
  QDir().mkpath(bin);
  const QString ran = dir.filePath("ran.log");
  writeScript(bin + "/pkexec", QStringLiteral("echo pkexec >> '%1'\nexit 0").arg(ran));
  writeScript(bin + "/systemctl", QStringLiteral("echo systemctl >> '%1'\nexit 0").arg(ran));
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.toUtf8() + ':' + path);
  qunsetenv("ZARVO_SYSTEMCTL");
  qunsetenv("ZARVO_PKEXEC");

  // The way to try the client without installing anything: only the root is moved.
  for (bool asRoot : {false, true}) {
    SCOPED_TRACE(asRoot ? "as root" : "as a user");
    out.clear();
    log.clear();
    VersionOnlyDaemon daemon(std::nullopt);
    host::HelperInstaller(daemon, options(asRoot)).installHelperDaemon();
    EXPECT_EQ(out, (QStringList{pathLine(), "\"installHelperDaemon result: false\""}));
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("[SMJBS]: Helper bless failed with error the system's "))
        << log[0].toStdString();
    EXPECT_TRUE(log[0].contains("override is in force")) << log[0].toStdString();
    // Nothing was written, not even under the private root.
    EXPECT_FALSE(QFileInfo::exists(ipc::names::installedBinaryPath()));
  }
  qputenv("PATH", path);
  EXPECT_FALSE(QFile::exists(ran)) << readText(ran).toStdString();
}

TEST_F(InstallerTest, InstallingForAnotherUserKeepsTheUsersAlreadyAllowed) {
  VersionOnlyDaemon daemon(std::nullopt);
  for (uid_t uid : {1234u, 1500u, 1234u}) {
    auto o = options(true);
    o.allowedUid = uid;
    host::HelperInstaller(daemon, o).installHelperDaemon();
  }
  EXPECT_EQ(readText(ipc::names::allowedUserPath()), "1234\n1500\n");
  EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

TEST_F(InstallerTest, UnderPkexecTheUserIsPkexecsCallerNotAnArgument) {
  auto runInstall = [&](const QStringList& extra) {
    QProcess install;
    QProcessEnvironment env;
    env.insert("PKEXEC_UID", "1234");
    env.insert("ZARVO_DAEMON_ROOT", root);
    env.insert("ZARVO_SYSTEMCTL", dir.filePath("systemctl"));
    install.setProcessEnvironment(env);
    install.start(QStringLiteral(ZARVO_HELPERD_PATH), QStringList{"--install"} + extra);
    EXPECT_TRUE(install.waitForFinished(30000));
    return install.exitCode();
  };
  // The caller names another user to let in: refused.
  EXPECT_NE(runInstall({"--allow-user", "999"}), 0);
  EXPECT_FALSE(readText(ipc::names::allowedUserPath()).contains("999"));
  EXPECT_EQ(runInstall({}), 0);
  EXPECT_EQ(readText(ipc::names::allowedUserPath()), "1234\n");
}

TEST_F(InstallerTest, TheDaemonInstallsTheRunningExecutableNotTheFileNowAtItsPath) {
  // The daemon as the user's build left it, in a folder the user can write.
  const QString copy = dir.filePath("build/zarvo_helperd");
  QDir().mkpath(dir.filePath("build"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZARVO_HELPERD_PATH), copy));
  // pkexec starts the daemon; right then the user swaps another file in at its path.
  writeScript(dir.filePath("pkexec"),
              QStringLiteral("exec 3< \"$1\"\nprintf 'swapped' > '%1'\nmv -f '%1' \"$1\"\nshift\n"
                             "exec env -i PKEXEC_UID=1234 /proc/self/fd/3 \"$@\"")
                  .arg(dir.filePath("other")));
  VersionOnlyDaemon daemon(std::nullopt);
  auto o = options(false);
  o.helperBinary = copy;
  host::HelperInstaller(daemon, o).installHelperDaemon();
  EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
  EXPECT_EQ(readText(copy), "swapped");
  EXPECT_EQ(readBytes(ipc::names::installedBinaryPath()), readBytes(QStringLiteral(ZARVO_HELPERD_PATH)));
}

TEST_F(InstallerTest, RefusedAuthorizationIsLoggedWithoutAResultLine) {
  for (int status : {126, 127}) {
    out.clear();
    log.clear();
    writeScript(dir.filePath("pkexec"), QStringLiteral("exit %1").arg(status));
    VersionOnlyDaemon daemon(QStringLiteral("1.3"));
    installOldDaemon();
    host::HelperInstaller(daemon, options(false)).installHelperDaemon();
    EXPECT_EQ(out, (QStringList{pathLine(), "\"HelperVersion: 1.3\""}));
    EXPECT_EQ(log,
              QStringList{QStringLiteral("[SMJBS]: Authorization failed with status code %1").arg(status)});
    EXPECT_EQ(readText(ipc::names::installedBinaryPath()), "daemon build 1");
  }
}

TEST_F(InstallerTest, AFailedInstallationUnderPkexecReportsTheDaemonsError) {
  writeScript(dir.filePath("pkexec"), QStringLiteral("echo 'cannot write somewhere' >&2\nexit 1"));
  VersionOnlyDaemon daemon(QStringLiteral("1.3"));
  installOldDaemon();
  host::HelperInstaller(daemon, options(false)).installHelperDaemon();
  EXPECT_EQ(log, QStringList{"[SMJBS]: Helper bless failed with error cannot write somewhere"});
  EXPECT_EQ(out.last(), "\"installHelperDaemon result: false\"");
}

TEST(QuotedForm, EscapesQuotesBackslashesAndControlCharacters) {
  const std::vector<std::pair<QString, QString>> cases{
      {"path: /usr/local", "\"path: /usr/local\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {QString("x") + QChar(0) + QChar(1), "\"x\\0\\u{1}\""},
      {"版本 1.4", "\"版本 1.4\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(host::quotedForm(text), quoted) << text.toStdString();
}

TEST(HelperUnit, IsSandboxedToAnExposureOfTwoOrLess) {
  const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
  if (analyze.isEmpty()) GTEST_SKIP() << "no systemd-analyze";
  QTemporaryDir dir;
  const QString unit = dir.filePath("net.zarvo.desktop.helper.service");
  QFile file(unit);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(ipc::helperUnitText("/usr/local/libexec/net.zarvo.desktop.helper").toUtf8());
  file.close();
  QProcess process;
  process.setWorkingDirectory(dir.path());
  process.start(analyze, {"security", "--offline=yes", unit});
  ASSERT_TRUE(process.waitForFinished(60000));
  const QString output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
  // "→ Overall exposure level for <unit>: 1.7 OK"
  const QRegularExpressionMatch level =
      QRegularExpression(R"(Overall exposure level for \S+: (\d+\.\d+))").match(output);
  ASSERT_TRUE(level.hasMatch()) << output.toStdString();
  EXPECT_LE(level.captured(1).toDouble(), 2.0) << output.toStdString();
}
