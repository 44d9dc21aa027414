#include "core/utils/sp_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "core/generated/json/json_text.h"
#include "core/utils/app_paths.h"
#include "core/utils/logger_util.h"
#include "core/utils/secret_store.h"
#include "support/stored_state.h"

namespace {

// A credential store in memory that outlives the SpUtil using it, so a second run can read it back.
struct MemoryVault {
  SecretStore::Values values;
  bool answers = true;
  // How the load ends when the store does not answer: no store at all, or one that keeps its content.
  SecretStore::Load noAnswer = SecretStore::Load::NoStore;
  int answerAfterMs = 0;  // the load's answer comes this late; -1: never (a prompt nobody answers)
  bool refusesWrites = false;
  int writeAfterMs = 0;  // a write is stored and answered this late; -1: never (a store that hangs)
  // As the credential store answers when locked, its unlock prompt cannot show and its lock state cannot
  // be asked: what it found (nothing), unverified, and a write is refused.
  bool locked = false;
  // Open, but it can tell neither whether a key it did not find exists nor whether it is locked.
  bool cannotTell = false;
};

class MemorySecretStore : public SecretStore {
 public:
  explicit MemorySecretStore(std::shared_ptr<MemoryVault> vault) : _vault(std::move(vault)) {}
  void load(const QStringList& keys, LoadDone done) override {
    Values found;
    for (const QString& key : keys) {
      if (_vault->values.contains(key) && !_vault->locked) found.insert(key, _vault->values.value(key));
    }
    const bool missing = found.size() < keys.size();
    const Load result = !_vault->answers                                    ? _vault->noAnswer
                        : _vault->locked || (_vault->cannotTell && missing) ? Load::Unverified
                                                                            : Load::Answered;
    const bool gave = result == Load::Answered || result == Load::Unverified;
    auto answer = [done, result, gave, found] { done(result, gave ? found : Values()); };
    if (_vault->answerAfterMs == 0) return answer();
    if (_vault->answerAfterMs > 0) QTimer::singleShot(_vault->answerAfterMs, &_context, answer);
  }
  void write(const QString& key, const QString& value, Done done) override {
    auto vault = _vault;
    auto finish = [vault, key, value, done] {
      const bool refused = vault->refusesWrites || vault->locked;
      if (!refused) vault->values.insert(key, value);
      if (done) done(!refused);
    };
    if (_vault->writeAfterMs == 0) return finish();
    if (_vault->writeAfterMs > 0) QTimer::singleShot(_vault->writeAfterMs, &_context, finish);
  }
  void remove(const QString& key, Done done) override {
    _vault->values.remove(key);
    if (done) done(true);
  }

 private:
  std::shared_ptr<MemoryVault> _vault;
  QObject _context;
};

// A part of the account the credential store holds (its one entry, "account"); nothing when absent.
std::optional<QString> storedPart(const MemoryVault& vault, const QString& key) {
  const auto entry = vault.values.constFind(QStringLiteral("account"));
  if (entry == vault.values.constEnd()) return std::nullopt;
  const QByteArray text = entry->toUtf8();
  const Json json = parseJsonText(std::string_view(text.constData(), size_t(text.size())));
  if (!json.contains(key.toStdString())) return std::nullopt;
  return QString::fromStdString(json.at(key.toStdString()).get<std::string>());
}

bool waitFor(const bool& flag) {
  return QTest::qWaitFor([&] { return flag; }, 5000);
}

class SpUtilTest : public ::testing::Test {
 protected:
  QString settingsPath() const { return _dir.filePath("prefs.conf"); }
  QString secretPath() const { return _dir.filePath("data/credentials.json"); }

  SpUtil::Options memoryOptions() {
    SpUtil::Options options{settingsPath(),
                            [vault = _vault] { return std::make_unique<MemorySecretStore>(vault); },
                            secretPath()};
    return options;
  }

  std::unique_ptr<SpUtil> openUtil(SpUtil::Options options) {
    auto util = std::make_unique<SpUtil>(std::move(options));
    bool ready = false;
    util->init([&] { ready = true; });
    EXPECT_TRUE(waitFor(ready));
    return util;
  }
  std::unique_ptr<SpUtil> openUtil() { return openUtil(memoryOptions()); }

  QByteArray preferencesFile() const {
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir _dir;
  std::shared_ptr<MemoryVault> _vault = std::make_shared<MemoryVault>();
};

UserInfoEntity sampleUser() {
  UserInfoEntity user;
  user.userId = 42;
  user.userName = QStringLiteral("张三, \"quoted\" = x");
  user.canalId = 10000;
  user.vipLevel = 1;
  user.vipExpire = 1767225600;
  user.vipSecond = 86400;
  user.clientIp = QStringLiteral("203.0.113.7");
  user.maxDev = 3;
  user.parentId = 0;
  user.isGuest = 0;
  user.disableNode = 0;
  user.mobile = QStringLiteral("+8613800000000");
  user.email = QStringLiteral("a@example.com");
  user.isRealName = 1;
  return user;
}

TEST_F(SpUtilTest, FreshStoreGivesDefaults) {
  auto util = openUtil();
  EXPECT_TRUE(util->getString("token").isEmpty());
  EXPECT_TRUE(util->getString("username").isEmpty());
  EXPECT_EQ(util->getInt("regType"), 0);
  EXPECT_EQ(util->getProxyMode(), 0);
  EXPECT_TRUE(util->getPassword().isEmpty());
  EXPECT_FALSE(util->getObject(storeKey(StoreKeys::userInfo)).has_value());
  EXPECT_FALSE(util->getUserInfo().has_value());
  EXPECT_FALSE(util->getBaseInfo().has_value());
  EXPECT_FALSE(util->getVersionInfo().has_value());
}

TEST_F(SpUtilTest, ClosedStoreSkipsWritesAndReadsDefaults) {
  {
    auto writer = openUtil();
    bool written = false;
    writer->putString("username", "stored", [&] { written = true; });
    writer->setProxyMode(21);
    ASSERT_TRUE(waitFor(written));
    writer->flushPreferences();
  }

  SpUtil util(memoryOptions());
  // Closed: the stored values are not visible, and writes are dropped (their callback still runs).
  EXPECT_TRUE(util.getString("username").isEmpty());
  EXPECT_EQ(util.getProxyMode(), 0);
  bool done = false;
  EXPECT_FALSE(util.putString("token", "early", [&] { done = true; }));
  EXPECT_FALSE(util.putString("username", "early"));
  EXPECT_FALSE(util.remove("username"));
  EXPECT_FALSE(util.setPassword("early"));
  EXPECT_TRUE(waitFor(done));

  bool ready = false;
  util.init([&] { ready = true; });
  ASSERT_TRUE(waitFor(ready));
  EXPECT_TRUE(util.getString("token").isEmpty());
  EXPECT_TRUE(util.getPassword().isEmpty());
  EXPECT_EQ(util.getString("username"), "stored");
  EXPECT_EQ(util.getProxyMode(), 21);
  EXPECT_TRUE(_vault->values.isEmpty());
}

TEST_F(SpUtilTest, UnreadableStoredRecordsGiveNoRecord) {
  auto util = openUtil();
  for (const char* text : {"{}", "not json", "{\"userId\":", "[1,2]", "\"text\"", "17"}) {
    SCOPED_TRACE(text);
    for (StoreKeys key : {StoreKeys::userInfo, StoreKeys::baseInfo, StoreKeys::versionInfo}) {
      util->putString(storeKey(key), QString::fromUtf8(text));
    }
    EXPECT_FALSE(util->getUserInfo().has_value());
    EXPECT_FALSE(util->getBaseInfo().has_value());
    EXPECT_FALSE(util->getVersionInfo().has_value());
  }

  // The untyped reader reports what is wrong instead.
  util->putString(storeKey(StoreKeys::baseInfo), "not json");
  EXPECT_THROW(util->getObject(storeKey(StoreKeys::baseInfo)), JsonReadError);
  util->putString(storeKey(StoreKeys::baseInfo), "[1,2]");
  EXPECT_THROW(util->getObject(storeKey(StoreKeys::baseInfo)), JsonReadError);
}

TEST_F(SpUtilTest, UserRoundTripKeepsEveryField) {
  const UserInfoEntity user = sampleUser();
  {
    auto util = openUtil();
    bool written = false;
    EXPECT_TRUE(util->setUserInfo(user, [&] { written = true; }));
    ASSERT_TRUE(waitFor(written));
  }

  // A new run reads it back from the preferences file.
  auto util = openUtil();
  const std::optional<Json> stored = util->getObject(storeKey(StoreKeys::userInfo));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size(), 14u);
  const std::optional<UserInfoEntity> read = util->getUserInfo();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, user);

  util->removeUserInfo();
  EXPECT_FALSE(util->getUserInfo().has_value());
}

TEST_F(SpUtilTest, SecretsStayOutOfThePreferencesFile) {
  {
    auto util = openUtil();
    bool tokenWritten = false;
    bool passwordWritten = false;
    util->putString("token", "tok-3f9a1c", [&] { tokenWritten = true; });
    util->setPassword("pw-77e2b0", [&] { passwordWritten = true; });
    util->putString("username", "alice");
    ASSERT_TRUE(waitFor(tokenWritten) && waitFor(passwordWritten));
    EXPECT_EQ(util->getString("token"), "tok-3f9a1c");
    EXPECT_EQ(util->getPassword(), "pw-77e2b0");
    util->flushPreferences();
  }
  const QByteArray prefs = preferencesFile();
  EXPECT_TRUE(prefs.contains("alice"));
  EXPECT_FALSE(prefs.contains("tok-3f9a1c"));
  EXPECT_FALSE(prefs.contains("pw-77e2b0"));
  EXPECT_EQ(storedPart(*_vault, "token"), "tok-3f9a1c");
  EXPECT_EQ(storedPart(*_vault, "StoreKeys.password"), "pw-77e2b0");

  auto util = openUtil();
  EXPECT_EQ(util->getString("token"), "tok-3f9a1c");
  EXPECT_EQ(util->getPassword(), "pw-77e2b0");

  util->remove("token");
  util->removePassword();
  EXPECT_TRUE(util->getString("token").isEmpty());
  EXPECT_TRUE(util->getPassword().isEmpty());
  ASSERT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  EXPECT_FALSE(storedPart(*_vault, "token"));
  EXPECT_FALSE(storedPart(*_vault, "StoreKeys.password"));
}

mode_t fileMode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(SpUtilTest, WithoutCredentialStoreSecretsGoToAnOwnerOnlyFile) {
  _vault->answers = false;
  const QString secretPath = this->secretPath();
  auto options = memoryOptions();

  const mode_t oldMask = ::umask(0);  // the file must not depend on the umask to stay private
  {
    auto util = openUtil(options);
    bool written = false;
    util->putString("token", "tok-file-1");
    util->setPassword("pw-file-2", [&] { written = true; });
    ASSERT_TRUE(waitFor(written));
    util->flushPreferences();
  }
  ::umask(oldMask);

  EXPECT_EQ(fileMode(secretPath), mode_t(0600));
  QFile file(secretPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  EXPECT_TRUE(content.contains("tok-file-1"));
  EXPECT_TRUE(content.contains("pw-file-2"));
  EXPECT_EQ(QDir(_dir.filePath("data")).entryList(QDir::Files),
            QStringList{"credentials.json"});  // no leftovers
  EXPECT_FALSE(preferencesFile().contains("tok-file-1"));
  EXPECT_TRUE(_vault->values.isEmpty());

  auto util = openUtil(options);
  EXPECT_EQ(util->getString("token"), "tok-file-1");
  EXPECT_EQ(util->getPassword(), "pw-file-2");
  bool removed = false;
  util->remove("token", [&] { removed = true; });
  ASSERT_TRUE(waitFor(removed));
  file.close();
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("tok-file-1"));
  EXPECT_EQ(fileMode(secretPath), mode_t(0600));
}

// The real store: with no session bus the credential store fails fast and the file takes over.
TEST_F(SpUtilTest, DefaultStoreFallsBackToFileWithoutSessionBus) {
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qunsetenv("DISPLAY");  // no X11 autolaunch of a bus either
  auto util = openUtil(SpUtil::Options{settingsPath(), {}, {}});
  bool written = false;
  util->setPassword("pw-default", [&] { written = true; });
  ASSERT_TRUE(waitFor(written));
  const QString secretPath = AppPaths::appDataDir() + "/credentials.json";
  EXPECT_EQ(fileMode(secretPath), mode_t(0600));
  EXPECT_EQ(openUtil(SpUtil::Options{settingsPath(), {}, {}})->getPassword(), "pw-default");
}

// The credential store beside an owner-only file at `path`.
SpUtil::Options withFileFallback(SpUtil::Options options, QString path) {
  options.secretFilePath = std::move(path);
  return options;
}

// A credential store that refuses a write: the account goes to the owner-only file, the log says so
// without the secret, and the next run reads it from there; a later write that the store takes removes
// the file's copy. With the file refused too, the write reports that nothing was stored. The account
// starts as an earlier version stored it (a separate token entry, the user in the preferences).
TEST_F(SpUtilTest, RefusedSecretWriteFallsBackToTheOwnerOnlyFile) {
  const QString secretPath = this->secretPath();
  const auto options = memoryOptions();
  _vault->values.insert("token", "tok-old-member");
  {
    QSettings old(settingsPath(), QSettings::IniFormat);
    old.setValue(storeKey(StoreKeys::userInfo), QString::fromStdString(sampleUser().toJson().dump()));
  }
  _vault->refusesWrites = true;
  const mode_t oldMask = ::umask(0);
  {
    auto util = openUtil(options);
    EXPECT_EQ(util->getString("token"), "tok-old-member");
    ASSERT_TRUE(util->getUserInfo());
    EXPECT_EQ(*util->getUserInfo(), sampleUser());
    std::optional<bool> stored;
    util->putString("token", "tok-new-71c2", [&](bool ok) { stored = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.has_value(); }, 5000));
    EXPECT_TRUE(*stored);
  }
  ::umask(oldMask);
  EXPECT_EQ(_vault->values.value("token"), "tok-old-member");
  EXPECT_FALSE(storedPart(*_vault, "token"));
  EXPECT_EQ(fileMode(secretPath), mode_t(0600));
  const QByteArray log = test_support::todaysLog();
  EXPECT_TRUE(log.contains("did not take the account; it is kept in the owner-only file"))
      << log.toStdString();
  EXPECT_FALSE(log.contains("tok-new-71c2"));

  _vault->refusesWrites = false;
  {
    auto util = openUtil(options);
    EXPECT_EQ(util->getString("token"), "tok-new-71c2");  // the file's newer copy wins
    ASSERT_TRUE(util->getUserInfo());
    EXPECT_EQ(*util->getUserInfo(), sampleUser());
    bool written = false;
    util->putString("token", "tok-third", [&] { written = true; });
    ASSERT_TRUE(waitFor(written));
    ASSERT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  }
  EXPECT_EQ(storedPart(*_vault, "token"), "tok-third");
  EXPECT_FALSE(
      _vault->values.contains("token"));  // the earlier version's entry, gone once the unit is stored
  QFile file(secretPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("tok-new-71c2"));
  EXPECT_EQ(openUtil(options)->getString("token"), "tok-third");

  // Neither store takes it: no success is reported.
  _vault->refusesWrites = true;
  QFile blocker(_dir.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  auto util = openUtil(withFileFallback(memoryOptions(), _dir.filePath("blocker/credentials.json")));
  std::optional<bool> stored;
  util->setPassword("pw-nowhere", [&](bool ok) { stored = ok; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return stored.has_value(); }, 5000));
  EXPECT_FALSE(*stored);
  EXPECT_TRUE(test_support::todaysLog().contains("the owner-only file did not take the account either"));
}

// A credential store that answers late (a password prompt), that fails, or that is locked and answers as
// an empty one: the settings open within the bound, the session's account stays in memory, and the stored
// account is untouched for the next start with a working store.
TEST_F(SpUtilTest, StoreWithoutAnswerNeverTouchesTheStoredAccount) {
  struct Case {
    const char* name;
    int answerAfterMs;
    bool answers;
    bool locked;
  };
  const Case cases[] = {{"never answers", -1, true, false},
                        {"answers late", 2500, true, false},
                        {"fails", 0, false, false},
                        {"locked", 0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(settingsPath());
    _vault->values.clear();
    _vault->answers = true;
    _vault->answerAfterMs = 0;
    _vault->locked = false;
    const UserInfoEntity member = sampleUser();
    {
      auto util = openUtil();
      bool written = false;
      util->putString("token", "tok-member");
      util->setPassword("pw-member");
      util->setUserInfo(member, [&] { written = true; });
      util->setProxyMode(0);
      ASSERT_TRUE(waitFor(written));
      ASSERT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    }

    _vault->answers = c.answers;
    _vault->noAnswer = SecretStore::Load::Unavailable;
    _vault->answerAfterMs = c.answerAfterMs;
    _vault->locked = c.locked;
    auto options = memoryOptions();
    options.secretLoadTimeoutMs = 300;
    QElapsedTimer clock;
    clock.start();
    {
      auto util = openUtil(options);
      EXPECT_LT(clock.elapsed(), 4000);  // the bound, not the answer
      EXPECT_TRUE(util->accountInMemoryOnly());
      EXPECT_TRUE(util->getString("token").isEmpty());
      // The session signs in as a guest: visible to this run, stored nowhere.
      UserInfoEntity guest;
      guest.userName = QStringLiteral("guest1");
      guest.isGuest = 1;
      std::optional<bool> stored;
      util->putString("token", "tok-guest", [&](bool ok) { stored = ok; });
      util->setUserInfo(guest);
      util->removePassword();
      util->setProxyMode(21);  // other settings are stored as usual
      ASSERT_TRUE(QTest::qWaitFor([&] { return stored.has_value(); }, 5000));
      EXPECT_FALSE(*stored);
      EXPECT_EQ(util->getString("token"), "tok-guest");
      EXPECT_EQ(util->getUserInfo()->userName, "guest1");
      QTest::qWait(c.answerAfterMs > 0 ? c.answerAfterMs : 0);  // a late answer changes nothing
      EXPECT_EQ(util->getString("token"), "tok-guest");
      util->flushPreferences();
    }

    _vault->answers = true;
    _vault->answerAfterMs = 0;
    _vault->locked = false;
    auto util = openUtil();
    EXPECT_FALSE(util->accountInMemoryOnly());
    EXPECT_EQ(util->getString("token"), "tok-member");
    EXPECT_EQ(util->getPassword(), "pw-member");
    ASSERT_TRUE(util->getUserInfo());
    EXPECT_EQ(*util->getUserInfo(), member);
    EXPECT_EQ(util->getProxyMode(), 21);
  }
}

// A store that answers only after the start's bound (a keyring unlocked late): the automatic guest sign-in
// of the start stays in memory, the user's own sign-in goes to the owner-only file at once and to the store
// when it answers, after which the file's copy goes. A store that never answers keeps the user's sign-in in
// the file, which the next start resumes.
TEST_F(SpUtilTest, SignInOfARunWhoseStoreOpensLateIsStored) {
  for (const int answerAfterMs : {1000, -1}) {
    SCOPED_TRACE(answerAfterMs);
    QFile::remove(secretPath());
    _vault->values.clear();
    _vault->answerAfterMs = 0;
    {
      auto util = openUtil();
      util->storeAccount("tok-stored", sampleUser(), QStringLiteral("pw-stored"), AccountChange::Automatic);
      ASSERT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    }
    _vault->answerAfterMs = answerAfterMs;
    auto options = memoryOptions();
    options.secretLoadTimeoutMs = 200;
    {
      auto util = openUtil(options);
      ASSERT_TRUE(util->accountInMemoryOnly());
      UserInfoEntity guest;
      guest.userName = QStringLiteral("guest3");
      util->storeAccount("tok-guest", guest, std::nullopt, AccountChange::Automatic);
      std::optional<bool> stored;
      UserInfoEntity member = sampleUser();
      member.userName = QStringLiteral("member3");
      util->storeAccount("tok-member", member, QStringLiteral("pw-member"), AccountChange::ByUser,
                         [&](bool ok) { stored = ok; });
      ASSERT_TRUE(QTest::qWaitFor([&] { return stored.has_value(); }, 5000));
      EXPECT_TRUE(*stored);
      EXPECT_FALSE(util->accountInMemoryOnly());
      if (answerAfterMs > 0) {
        // The store answers, takes the account, and the file's copy goes.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return storedPart(*_vault, "token") == QString("tok-member"); }, 5000));
      }
      EXPECT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    }
    QFile file(secretPath());
    const QByteArray inFile = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    EXPECT_EQ(inFile.contains("tok-member"), answerAfterMs < 0);
    EXPECT_FALSE(inFile.contains("tok-guest"));
    EXPECT_NE(storedPart(*_vault, "token"), QString("tok-guest"));
    // The next start: with the store answering at once, or still not at all (the file's copy then wins).
    if (answerAfterMs > 0) _vault->answerAfterMs = 0;
    auto util = openUtil(options);
    EXPECT_EQ(util->getString("token"), "tok-member");
    EXPECT_EQ(util->getPassword(), "pw-member");
    ASSERT_TRUE(util->getUserInfo());
    EXPECT_EQ(util->getUserInfo()->userName, "member3");
  }
  _vault->answerAfterMs = 0;
}

// A token removed from an open store outside the program (the user cleared the keyring) is gone, not
// hidden: the next sign-in is stored, and the start after it resumes that account.
TEST_F(SpUtilTest, TokenRemovedFromAnOpenStoreLetsTheNextSignInBeStored) {
  {
    auto util = openUtil();
    util->putString("token", "tok-member");
    ASSERT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  }
  _vault->values.remove("account");
  {
    auto util = openUtil();
    EXPECT_FALSE(util->accountInMemoryOnly());
    std::optional<bool> stored;
    util->putString("token", "tok-guest", [&](bool ok) { stored = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.has_value(); }, 5000));
    EXPECT_TRUE(*stored);
    ASSERT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  }
  auto util = openUtil();
  EXPECT_FALSE(util->accountInMemoryOnly());
  EXPECT_EQ(util->getString("token"), "tok-guest");
}

// A store that can tell neither whether it holds the token nor whether it is locked, the token cleared by
// hand: the next start keeps its account in memory but offers its login token to the store, which takes it
// (a locked one refuses it: the "locked" row above); the rest of that session's account, set while the
// offer was on its way, joins it, and the start after resumes that account whole.
TEST_F(SpUtilTest, TokenClearedFromAStoreThatCannotTellIsReplacedByTheNextSignIn) {
  {
    auto util = openUtil();
    util->putString("token", "tok-member");
    util->setPassword("pw-member");
    util->setUserInfo(sampleUser());
    ASSERT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  }
  _vault->values.remove("account");
  _vault->cannotTell = true;
  _vault->writeAfterMs = 200;
  UserInfoEntity guest;
  guest.userName = QStringLiteral("guest2");
  guest.isGuest = 1;
  {
    auto util = openUtil();
    EXPECT_TRUE(util->accountInMemoryOnly());
    EXPECT_TRUE(util->getPassword().isEmpty());
    std::optional<bool> stored;
    util->putString("token", "tok-guest", [&](bool ok) { stored = ok; });
    util->setUserInfo(guest);
    util->removePassword();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.has_value(); }, 5000));
    EXPECT_TRUE(*stored);
    EXPECT_FALSE(util->accountInMemoryOnly());
    ASSERT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  }
  EXPECT_EQ(storedPart(*_vault, "token"), "tok-guest");
  EXPECT_FALSE(storedPart(*_vault, "StoreKeys.password"));  // the member's, gone with its token

  for (int start = 0; start < 2; ++start) {  // and for good
    SCOPED_TRACE(start);
    auto util = openUtil();
    EXPECT_FALSE(util->accountInMemoryOnly());
    EXPECT_EQ(util->getString("token"), "tok-guest");
    EXPECT_TRUE(util->getPassword().isEmpty());
    ASSERT_TRUE(util->getUserInfo());
    EXPECT_EQ(util->getUserInfo()->userName, "guest2");
  }
}

// The end of the program waits for writes still on their way, within its bound: a store that hangs
// holds it no longer than that.
TEST_F(SpUtilTest, DrainWaitsForPendingWritesWithinItsBound) {
  using namespace std::chrono;
  auto util = openUtil();
  _vault->writeAfterMs = 400;
  util->setProxyMode(20);
  util->putString("token", "tok-drained");
  EXPECT_TRUE(util->drain(steady_clock::now() + seconds(10)));
  EXPECT_EQ(storedPart(*_vault, "token"), "tok-drained");
  EXPECT_TRUE(preferencesFile().contains("20"));

  _vault->writeAfterMs = -1;
  util->setPassword("pw-hanging");
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(util->drain(steady_clock::now() + milliseconds(300)));
  EXPECT_GE(clock.elapsed(), 250);
  EXPECT_LT(clock.elapsed(), 3000);
}

// An account write that its store does not answer in time (a prompt for a keyring's password, a stopped
// daemon): at the bound the account goes to the owner-only file, which the caller hears of, and which wins
// at the next start; the late answer is still taken, removes the file's copy, and the end of the program
// waits for it.
TEST_F(SpUtilTest, SecretWriteWaitsForItsStoreAtMostItsBound) {
  using namespace std::chrono;
  auto options = memoryOptions();
  options.secretWriteTimeoutMs = 300;
  auto util = openUtil(options);
  _vault->writeAfterMs = 2000;
  std::optional<bool> stored;
  QElapsedTimer clock;
  clock.start();
  util->putString("token", "tok-late", [&](bool ok) { stored = ok; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return stored.has_value(); }, 5000));
  EXPECT_TRUE(*stored);
  EXPECT_LT(clock.elapsed(), 1800);
  EXPECT_EQ(util->getString("token"), "tok-late");
  EXPECT_FALSE(storedPart(*_vault, "token"));
  QFile file(secretPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("tok-late"));
  file.close();
  EXPECT_EQ(openUtil(options)->getString("token"), "tok-late");

  EXPECT_TRUE(util->drain(steady_clock::now() + seconds(10)));
  EXPECT_EQ(storedPart(*_vault, "token"), "tok-late");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("tok-late"));
  const QByteArray log = test_support::todaysLog();
  EXPECT_TRUE(log.contains("has not taken the account in 300 ms")) << log.toStdString();
}

// The end of the program also drains the writes that ended writes start: the user stored once the token
// is, the password once the user is.
TEST_F(SpUtilTest, DrainWaitsForWritesThatEndedWritesStart) {
  auto util = openUtil();
  _vault->writeAfterMs = 100;
  util->putString("token", "tok-chain",
                  [&] { util->setUserInfo(sampleUser(), [&] { util->setPassword("pw-chain"); }); });
  EXPECT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(storedPart(*_vault, "token"), "tok-chain");
  EXPECT_EQ(storedPart(*_vault, "StoreKeys.password"), "pw-chain");
  EXPECT_TRUE(storedPart(*_vault, "StoreKeys.userInfo"));
}

// An earlier version stored the account's secrets one by one ("token", "StoreKeys.password") and the user
// record in the preferences ("StoreKeys.userInfo"); without a credential store under "withoutStore/" in the
// owner-only file and the preferences. Its conversion removes them once the unit is stored, and the user
// record goes whenever a unit is stored or found, so a token with that record beside a unit was signed in
// by that version after this one ran: it wins, whole (the unit's password does not stay beside it), and
// its entries go. What a conversion interrupted leaves beside its unit (the user record, a password or a
// token without the record) goes, and the unit stays.
TEST_F(SpUtilTest, EarlierEntriesBesideAUnit) {
  struct Case {
    const char* name;
    bool withoutStore;
    const char* token;  // the earlier entries; null: none
    const char* password;
    const char* userName;  // of the earlier user record
    const char* expectToken;
    const char* expectPassword;
    const char* expectUser;
  };
  const Case cases[] = {
      {"a member signed in there", false, "tok-earlier", "pw-earlier", "earlier", "tok-earlier", "pw-earlier",
       "earlier"},
      {"a guest signed in there", false, "tok-guest", nullptr, "guest", "tok-guest", "", "guest"},
      {"a member signed in there, without a store", true, "tok-earlier", "pw-earlier", "earlier",
       "tok-earlier", "pw-earlier", "earlier"},
      {"the user record a conversion left", false, nullptr, nullptr, "earlier", "tok-unit", "pw-unit",
       "unit"},
      {"the user record a conversion left, without a store", true, nullptr, nullptr, "earlier", "tok-unit",
       "pw-unit", "unit"},
      {"a password a conversion left", false, nullptr, "pw-earlier", nullptr, "tok-unit", "pw-unit", "unit"},
      {"a token and password without the user record", false, "tok-earlier", "pw-earlier", nullptr,
       "tok-unit", "pw-unit", "unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(settingsPath());
    QFile::remove(secretPath());
    _vault->values.clear();
    _vault->answers = !c.withoutStore;
    _vault->noAnswer = SecretStore::Load::NoStore;
    UserInfoEntity unitUser = sampleUser();
    unitUser.userName = QStringLiteral("unit");
    {
      auto util = openUtil();
      util->storeAccount("tok-unit", unitUser, QStringLiteral("pw-unit"), AccountChange::ByUser);
      ASSERT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    }
    // As the earlier version wrote them.
    const QString prefix = c.withoutStore ? QStringLiteral("withoutStore/") : QString();
    FileSecretStore file(secretPath());
    for (const auto& [key, value] :
         {std::pair{"token", c.token}, std::pair{"StoreKeys.password", c.password}}) {
      if (!value) continue;
      if (!c.withoutStore) {
        _vault->values.insert(QString::fromLatin1(key), QString::fromLatin1(value));
        continue;
      }
      bool written = false;
      file.write(prefix + QString::fromLatin1(key), QString::fromLatin1(value),
                 [&](bool) { written = true; });
      ASSERT_TRUE(waitFor(written));
    }
    if (c.userName) {
      UserInfoEntity user = sampleUser();
      user.userId = 77;
      user.userName = QString::fromLatin1(c.userName);
      QSettings old(settingsPath(), QSettings::IniFormat);
      old.setValue(prefix + storeKey(StoreKeys::userInfo), QString::fromStdString(user.toJson().dump()));
    }

    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      auto util = openUtil();
      EXPECT_EQ(util->getString("token"), c.expectToken);
      EXPECT_EQ(util->getPassword(), c.expectPassword);
      ASSERT_TRUE(util->getUserInfo());
      EXPECT_EQ(util->getUserInfo()->userName, c.expectUser);
      ASSERT_TRUE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
      // None of the earlier entries is left.
      EXPECT_FALSE(_vault->values.contains("token"));
      EXPECT_FALSE(_vault->values.contains("StoreKeys.password"));
      QFile secrets(secretPath());
      const QByteArray inFile = secrets.open(QIODevice::ReadOnly) ? secrets.readAll() : QByteArray();
      EXPECT_FALSE(inFile.contains("withoutStore/token")) << inFile.toStdString();
      EXPECT_FALSE(inFile.contains("withoutStore/StoreKeys.password")) << inFile.toStdString();
      EXPECT_FALSE(preferencesFile().contains("userInfo")) << preferencesFile().toStdString();
    }
  }
  _vault->answers = true;
}

// An owner-only secrets file that cannot be read is taken as holding nothing, and the log says why, without
// any of its content.
TEST_F(SpUtilTest, AnUnreadableSecretsFileIsLoggedWithItsReason) {
  struct Case {
    const char* name;
    std::optional<QByteArray> content;  // nullopt: a folder in the file's place
    const char* reason;
  };
  const Case cases[] = {
      {"bad JSON", QByteArray(R"({"withoutStore/account":"{\"token\":\"tok-in-file-5e1)"), "it is not JSON"},
      {"empty", QByteArray(), "it is empty"},
      {"blank", QByteArray(" \n"), "it is empty"},
      {"not an object", QByteArray(R"(["tok-in-file-5e1"])"), "it holds no JSON object"},
      {"a folder", std::nullopt, "a folder is in its place"},
  };
  _vault->answers = false;  // the file is the store
  _vault->noAnswer = SecretStore::Load::NoStore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(secretPath()).removeRecursively();
    QFile::remove(secretPath());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(secretPath()).absolutePath()));
    if (c.content) {
      QFile file(secretPath());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(*c.content);
    } else {
      ASSERT_TRUE(QDir().mkpath(secretPath()));
    }
    auto util = openUtil();
    EXPECT_TRUE(util->getString("token").isEmpty());
    const QString log = QString::fromUtf8(test_support::todaysLog());
    EXPECT_TRUE(
        log.contains(QStringLiteral("the owner-only secrets file %1 cannot be read (%2); it is taken as "
                                    "holding no secrets")
                         .arg(secretPath(), QString::fromLatin1(c.reason))))
        << log.toStdString();
    EXPECT_FALSE(log.contains("tok-in-file-5e1"));
  }
  QDir(secretPath()).removeRecursively();
  _vault->answers = true;
}

// A kill in the middle of a settings write can leave the settings' lock file empty, which holds the next
// run's settings writes for half a minute. The way out still waits for the account's writes within its
// bound.
TEST_F(SpUtilTest, DrainWaitsForTheAccountWhileASettingsWriteIsHeld) {
  auto util = openUtil();
  const QString lock = settingsPath() + QStringLiteral(".lock");
  {
    QFile empty(lock);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  }
  _vault->writeAfterMs = 200;
  util->setProxyMode(1);  // held by the lock file
  util->storeAccount("tok-held", sampleUser(), QStringLiteral("pw-held"), AccountChange::ByUser);
  EXPECT_FALSE(util->drain(std::chrono::steady_clock::now() + std::chrono::seconds(1)));
  EXPECT_EQ(storedPart(*_vault, "token"), "tok-held");
  QFile::remove(lock);  // the held write goes on
  _vault->writeAfterMs = 0;
}

}  // namespace
