#include "core/utils/sp_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/utils/app_paths.h"
#include "core/utils/secret_store.h"

namespace {

// A credential store in memory that outlives the SpUtil using it, so a second run can read it back.
struct MemoryVault {
  SecretStore::Values values;
  bool answers = true;
};

class MemorySecretStore : public SecretStore {
 public:
  explicit MemorySecretStore(std::shared_ptr<MemoryVault> vault) : _vault(std::move(vault)) {}
  void load(const QStringList& keys, LoadDone done) override {
    Values found;
    for (const QString& key : keys) {
      if (_vault->values.contains(key)) found.insert(key, _vault->values.value(key));
    }
    done(_vault->answers, _vault->answers ? found : Values());
  }
  void write(const QString& key, const QString& value, Done done) override {
    _vault->values.insert(key, value);
    if (done) done(true);
  }
  void remove(const QString& key, Done done) override {
    _vault->values.remove(key);
    if (done) done(true);
  }

 private:
  std::shared_ptr<MemoryVault> _vault;
};

bool waitFor(const bool& flag) {
  return QTest::qWaitFor([&] { return flag; }, 5000);
}

class SpUtilTest : public ::testing::Test {
 protected:
  QString settingsPath() const { return _dir.filePath("prefs.conf"); }

  SpUtil::Options memoryOptions() {
    return {settingsPath(), [vault = _vault] { return std::make_unique<MemorySecretStore>(vault); }};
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
  EXPECT_EQ(_vault->values.value("token"), "tok-3f9a1c");
  EXPECT_EQ(_vault->values.value("StoreKeys.password"), "pw-77e2b0");

  auto util = openUtil();
  EXPECT_EQ(util->getString("token"), "tok-3f9a1c");
  EXPECT_EQ(util->getPassword(), "pw-77e2b0");

  util->remove("token");
  util->removePassword();
  EXPECT_TRUE(util->getString("token").isEmpty());
  EXPECT_TRUE(util->getPassword().isEmpty());
  EXPECT_TRUE(_vault->values.isEmpty());
}

mode_t fileMode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(SpUtilTest, WithoutCredentialStoreSecretsGoToAnOwnerOnlyFile) {
  _vault->answers = false;
  const QString secretPath = _dir.filePath("data/credentials.json");
  auto options = memoryOptions();
  options.secretStore = [vault = _vault, secretPath] {
    return std::make_unique<FallbackSecretStore>(std::make_unique<MemorySecretStore>(vault),
                                                 std::make_unique<FileSecretStore>(secretPath));
  };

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
  auto util = openUtil(SpUtil::Options{settingsPath(), {}});
  bool written = false;
  util->setPassword("pw-default", [&] { written = true; });
  ASSERT_TRUE(waitFor(written));
  const QString secretPath = AppPaths::appDataDir() + "/credentials.json";
  EXPECT_EQ(fileMode(secretPath), mode_t(0600));
  EXPECT_EQ(openUtil(SpUtil::Options{settingsPath(), {}})->getPassword(), "pw-default");
}

}  // namespace
