// The real keyring (gnome-keyring in a private session bus) across starts in one home: unlocked, then
// locked with no display for its unlock prompt (or with no session bus at all), then unlocked again. A
// locked keyring answers a read with "no entry", as an empty one does; the account stored at the first
// start must come back at the third. Each start is a run of this program (a phase) in a session bus of its
// own, or in none.
#include <gtest/gtest.h>

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <cstring>

#include "core/utils/app_paths.h"
#include "core/utils/sp_util.h"
#include "support/stored_state.h"

namespace {

const char* const kPhase = "ZARVO_KEYRING_PHASE";

UserInfoEntity userNamed(const QString& name) {
  UserInfoEntity user;
  user.userName = name;
  user.isGuest = 1;
  return user;
}

QByteArray fallbackFile() {
  QFile file(AppPaths::appDataDir() + QStringLiteral("/credentials.json"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

enum class Keyring { Unlocked, Locked, NoSessionBus };

// Runs one phase in `home`: the keyring daemon started unlocked or not, no display for its prompts; or no
// session bus at all, as for a program started outside the desktop session.
void runPhase(const QString& home, const char* phase, Keyring keyring) {
  SCOPED_TRACE(phase);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.insert(QString::fromLatin1(kPhase), QString::fromLatin1(phase));
  env.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/home/.config"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/home/.local/share"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/home/.cache"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
  const QString filter = QStringLiteral("--gtest_filter=SpUtilLockedKeyringTest.Phase");
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  if (keyring == Keyring::NoSessionBus) {
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home + "/no-bus");
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {filter});
  } else {
    const QString daemon =
        keyring == Keyring::Unlocked
            ? QStringLiteral(
                  "printf %s test-pass | gnome-keyring-daemon --unlock "
                  "--components=secrets >/dev/null")
            : QStringLiteral("gnome-keyring-daemon --start --components=secrets >/dev/null");
    process.setProcessEnvironment(env);
    process.start(
        QStringLiteral("dbus-run-session"),
        {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
         daemon + QStringLiteral("\nexec \"$0\" \"$1\""), QCoreApplication::applicationFilePath(), filter});
  }
  ASSERT_TRUE(process.waitForFinished(60000));
  const QByteArray output = process.readAll();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[       OK ] SpUtilLockedKeyringTest.Phase")) << output.toStdString();
}

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kLoginKeyring = QStringLiteral("/org/freedesktop/secrets/collection/login");

// A call of the Secret Service's own (a plain message: a proxy object would read the service's interface
// description first).
QDBusMessage askSecretService(const QString& method, const QVariantList& arguments) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                     QStringLiteral("org.freedesktop.Secret.Service"), method);
  call.setArguments(arguments);
  return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

// The default keyring: the one new entries go to.
void makeDefaultKeyring(const QString& collection) {
  const QDBusMessage reply =
      askSecretService(QStringLiteral("SetAlias"),
                       {QStringLiteral("default"), QVariant::fromValue(QDBusObjectPath(collection))});
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

// With the settings' note that a token is stored, and without it (an account stored by an earlier
// version), each in a home of its own; and with the account's keyring locked while another, open one is
// the default (a user who chose another default keyring).
TEST(SpUtilLockedKeyringTest, LockedKeyringKeepsTheStoredAccount) {
  if (qEnvironmentVariableIsSet(kPhase)) GTEST_SKIP() << "a phase run";
  const QString root = QDir::homePath() + QStringLiteral("/..");
  const std::pair<const char*, const char*> cases[] = {
      {"stored", "locked"}, {"stored-without-note", "locked"}, {"stored", "locked-beside-an-open-default"}};
  for (const auto& [stored, locked] : cases) {
    SCOPED_TRACE(locked);
    const QString home =
        root + QStringLiteral("/") + QString::fromLatin1(stored) + QString::fromLatin1(locked);
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/run")));
    runPhase(home, stored, Keyring::Unlocked);
    runPhase(home, locked, std::strcmp(locked, "locked") == 0 ? Keyring::Locked : Keyring::Unlocked);
    runPhase(home, "unlocked", Keyring::Unlocked);
  }
}

// A start with no session bus (the program started outside the desktop session) cannot reach the keyring:
// it ends nothing of the keyring's account and signs in an account of its own, kept for later starts
// without the bus. The next start with the keyring resumes the keyring's account.
TEST(SpUtilLockedKeyringTest, StartWithoutASessionBusLeavesTheKeyringsAccount) {
  if (qEnvironmentVariableIsSet(kPhase)) GTEST_SKIP() << "a phase run";
  const QString home = QDir::homePath() + QStringLiteral("/../no-bus");
  ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/run")));
  runPhase(home, "stored", Keyring::Unlocked);
  runPhase(home, "no-bus", Keyring::NoSessionBus);
  runPhase(home, "unlocked", Keyring::Unlocked);
  runPhase(home, "no-bus-again", Keyring::NoSessionBus);
  runPhase(home, "unlocked", Keyring::Unlocked);
}

// The token removed from the open keyring by another program (the user clearing it): the next start's
// sign-in is stored, and the start after it resumes that account.
TEST(SpUtilLockedKeyringTest, TokenClearedFromTheOpenKeyringLetsTheNextSignInBeStored) {
  if (qEnvironmentVariableIsSet(kPhase)) GTEST_SKIP() << "a phase run";
  const QString home = QDir::homePath() + QStringLiteral("/../cleared");
  ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/run")));
  runPhase(home, "stored", Keyring::Unlocked);
  runPhase(home, "cleared", Keyring::Unlocked);
  runPhase(home, "after-clear", Keyring::Unlocked);
}

// One start, as the splash and the login do it: read the account, sign in when there is none.
TEST(SpUtilLockedKeyringTest, Phase) {
  const QString phase = qEnvironmentVariable(kPhase);
  if (phase.isEmpty()) GTEST_SKIP() << "run by the tests above";
  if (phase == QLatin1String("cleared")) {
    auto* job = new QKeychain::DeletePasswordJob(QStringLiteral("zarvo_desktop"));
    job->setKey(QStringLiteral("account"));
    bool deleted = false;
    QObject::connect(job, &QKeychain::Job::finished, [&](QKeychain::Job* j) {
      EXPECT_EQ(j->error(), QKeychain::NoError) << j->errorString().toStdString();
      deleted = true;
    });
    job->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted; }, 20000));
  }
  if (phase == QLatin1String("locked-beside-an-open-default")) {
    // The session's keyring (open, in memory) becomes the default; the one holding the account is locked.
    ASSERT_NO_FATAL_FAILURE(
        makeDefaultKeyring(QStringLiteral("/org/freedesktop/secrets/collection/session")));
    const QDBusMessage locked =
        askSecretService(QStringLiteral("Lock"),
                         {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kLoginKeyring)})});
    ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();
  }
  SpUtil util;
  bool ready = false;
  util.init([&] { ready = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 20000));

  auto signIn = [&](const QString& name) {
    std::optional<bool> tokenStored;
    util.putString(QStringLiteral("token"), QStringLiteral("tok-") + name,
                   [&](bool ok) { tokenStored = ok; });
    util.setUserInfo(userNamed(name));
    util.setPassword(QStringLiteral("pw-") + name);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tokenStored.has_value(); }, 20000));
    EXPECT_TRUE(util.drain(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    return tokenStored.value_or(false);
  };

  if (phase.startsWith(QLatin1String("stored"))) {
    EXPECT_FALSE(util.accountInMemoryOnly());
    EXPECT_EQ(util.getString(QStringLiteral("token")), "");
    EXPECT_TRUE(signIn(QStringLiteral("first")));
    if (phase.endsWith(QLatin1String("without-note"))) {
      util.remove(QStringLiteral("tokenStored"));
      EXPECT_TRUE(util.drain(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    }
  } else if (phase.startsWith(QLatin1String("locked"))) {
    // The store held an account: this one answering "no entry" is locked, not empty.
    EXPECT_TRUE(util.accountInMemoryOnly());
    EXPECT_EQ(util.getString(QStringLiteral("token")), "");
    EXPECT_FALSE(signIn(QStringLiteral("second")));
    EXPECT_EQ(util.getString(QStringLiteral("token")), "tok-second");  // this session's, in memory
    EXPECT_EQ(util.getUserInfo()->userName, "second");
    if (phase != QLatin1String("locked")) {
      ASSERT_NO_FATAL_FAILURE(makeDefaultKeyring(kLoginKeyring));
    }
  } else if (phase == QLatin1String("no-bus")) {
    // No keyring to ask: nothing of its account is known to be gone, and this start signs in its own.
    EXPECT_FALSE(util.accountInMemoryOnly());
    EXPECT_EQ(util.getString(QStringLiteral("token")), "");
    EXPECT_TRUE(signIn(QStringLiteral("outside")));
    const QByteArray log = test_support::todaysLog();
    EXPECT_FALSE(log.contains("removed from the credential store")) << log.toStdString();
  } else if (phase == QLatin1String("no-bus-again")) {
    EXPECT_FALSE(util.accountInMemoryOnly());
    EXPECT_EQ(util.getString(QStringLiteral("token")), "tok-outside");
    EXPECT_EQ(util.getPassword(), "pw-outside");
    ASSERT_TRUE(util.getUserInfo());
    EXPECT_EQ(util.getUserInfo()->userName, "outside");
  } else if (phase == QLatin1String("cleared")) {
    EXPECT_FALSE(util.accountInMemoryOnly());
    EXPECT_EQ(util.getString(QStringLiteral("token")), "");
    EXPECT_TRUE(signIn(QStringLiteral("third")));
  } else if (phase == QLatin1String("after-clear")) {
    EXPECT_FALSE(util.accountInMemoryOnly());
    EXPECT_EQ(util.getString(QStringLiteral("token")), "tok-third");
    ASSERT_TRUE(util.getUserInfo());
    EXPECT_EQ(util.getUserInfo()->userName, "third");
  } else {
    EXPECT_FALSE(util.accountInMemoryOnly());
    EXPECT_EQ(util.getString(QStringLiteral("token")), "tok-first");
    EXPECT_EQ(util.getPassword(), "pw-first");
    ASSERT_TRUE(util.getUserInfo());
    EXPECT_EQ(util.getUserInfo()->userName, "first");
  }
  EXPECT_FALSE(fallbackFile().contains("second"));
}

}  // namespace
