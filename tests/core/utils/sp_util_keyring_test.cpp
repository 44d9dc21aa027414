// Runs inside a private session bus with an unlocked keyring: the secrets go to the credential store.
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>

#include <QFile>
#include <QSettings>
#include <QTest>

#include "core/generated/json/json_text.h"
#include "core/utils/app_paths.h"
#include "core/utils/sp_util.h"

namespace {

// What the credential store holds under the app's service: the text, or nothing when not found.
std::optional<QString> keychainEntry(const QString& key) {
  auto* job = new QKeychain::ReadPasswordJob(QStringLiteral("zarvo_desktop"));
  job->setKey(key);
  bool finished = false;
  std::optional<QString> value;
  QKeychain::Error error = QKeychain::NoError;
  QObject::connect(job, &QKeychain::Job::finished, [&](QKeychain::Job*) {
    error = job->error();
    if (error == QKeychain::NoError) value = job->textData();
    finished = true;
  });
  job->start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 10000));
  EXPECT_TRUE(error == QKeychain::NoError || error == QKeychain::EntryNotFound)
      << job->errorString().toStdString();
  return value;
}

// A part of the account entry ("account", the token, password and user as one JSON object).
std::optional<QString> accountPart(const QString& key) {
  const std::optional<QString> entry = keychainEntry(QStringLiteral("account"));
  if (!entry) return std::nullopt;
  const QByteArray text = entry->toUtf8();
  const Json json = parseJsonText(std::string_view(text.constData(), size_t(text.size())));
  if (!json.contains(key.toStdString())) return std::nullopt;
  return QString::fromStdString(json.at(key.toStdString()).get<std::string>());
}

std::unique_ptr<SpUtil> openDefault() {
  auto util = std::make_unique<SpUtil>();
  bool ready = false;
  util->init([&] { ready = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ready; }, 10000));
  return util;
}

TEST(SpUtilKeyringTest, SecretsLiveInTheCredentialStore) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "needs the keyring test wrapper";
  const QString preferencesPath =
      QSettings(QSettings::NativeFormat, QSettings::UserScope, "zarvo", "zarvo_desktop").fileName();
  const QString fallbackPath = AppPaths::appDataDir() + "/credentials.json";

  {
    auto util = openDefault();
    bool tokenWritten = false;
    bool passwordWritten = false;
    util->putString("token", "tok-kr-51d0", [&] { tokenWritten = true; });
    util->setPassword("pw-kr-a8c3", [&] { passwordWritten = true; });
    util->putString("username", "bob");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tokenWritten && passwordWritten; }, 10000));
    util->flushPreferences();
  }

  EXPECT_EQ(accountPart("token"), QString("tok-kr-51d0"));
  EXPECT_EQ(accountPart("StoreKeys.password"), QString("pw-kr-a8c3"));
  QFile preferences(preferencesPath);
  ASSERT_TRUE(preferences.open(QIODevice::ReadOnly)) << preferencesPath.toStdString();
  const QByteArray prefs = preferences.readAll();
  EXPECT_TRUE(prefs.contains("bob"));
  EXPECT_FALSE(prefs.contains("tok-kr-51d0"));
  EXPECT_FALSE(prefs.contains("pw-kr-a8c3"));
  EXPECT_FALSE(QFile::exists(fallbackPath));

  // The next run reads them back from the credential store; removal clears them there.
  auto util = openDefault();
  EXPECT_EQ(util->getString("token"), "tok-kr-51d0");
  EXPECT_EQ(util->getPassword(), "pw-kr-a8c3");
  bool tokenRemoved = false;
  bool passwordRemoved = false;
  util->remove("token", [&] { tokenRemoved = true; });
  util->remove("StoreKeys.password", [&] { passwordRemoved = true; });
  EXPECT_TRUE(util->getString("token").isEmpty());
  EXPECT_TRUE(util->getPassword().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return tokenRemoved && passwordRemoved; }, 10000));
  EXPECT_FALSE(accountPart("token").has_value());
  EXPECT_FALSE(accountPart("StoreKeys.password").has_value());
}

}  // namespace
