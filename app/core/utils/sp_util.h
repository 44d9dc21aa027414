#pragma once
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "core/generated/json/json_value.h"
#include "core/model/account_entities.h"
#include "core/model/service_entities.h"

class SecretStore;
class SerialQueue;

// The stored records and settings; the storage key of each is "StoreKeys." and its name (storeKey).
enum class StoreKeys { userInfo, baseInfo, versionInfo, password, proxyMode };
QString storeKey(StoreKeys key);

// The app's persistent user state: key-value preferences (QSettings, organisation "zarvo", application
// "zarvo_desktop") holding texts, integers and three records as JSON text.
//
// The login token ("token") and the password ("StoreKeys.password") are secrets: they live in the
// platform's credential store under those key names (or, where none answers, in a file only the owner may
// read), never in the preferences file. Reads are synchronous for callers: `init` loads everything into
// memory. Writes change memory at once and reach the disk or the credential store in the background, in
// call order; their `done` callback runs on the UI thread once the value is stored.
//
// Closed until `init` has completed: reads give the defaults (empty text, 0, no record) and writes are
// skipped (`false`; `done` still runs, so a caller that waits goes on). UI thread only.
class SpUtil {
 public:
  using Done = std::function<void()>;

  struct Options {
    // Empty: the native preferences of the app. Otherwise an INI file at this path.
    QString settingsPath;
    // Empty: the platform's credential store, with an owner-only file in the data folder as fallback.
    std::function<std::unique_ptr<SecretStore>()> secretStore;
  };

  static SpUtil& instance();

  explicit SpUtil(Options options = {});
  ~SpUtil();
  SpUtil(const SpUtil&) = delete;
  SpUtil& operator=(const SpUtil&) = delete;

  // Loads the preferences and the secrets; `onReady` runs on the UI thread when the store is open.
  // Further calls only wait for the same opening.
  void init(Done onReady = {});
  bool isOpen() const { return _open; }

  QString getString(const QString& key) const;
  qint64 getInt(const QString& key) const;
  bool putString(const QString& key, const QString& value, Done done = {});
  bool putInt(const QString& key, qint64 value, Done done = {});
  // Stores the value as compact JSON text (a record: its toJson()).
  bool putObject(const QString& key, const Json& value, Done done = {});
  // The stored text read as a JSON object; nothing when the key is missing, the text is empty or the store
  // is closed. Throws JsonReadError for text that is not JSON (or nests too deeply) and for JSON that is
  // not an object.
  std::optional<Json> getObject(const QString& key) const;
  bool remove(const QString& key, Done done = {});

  // Nothing when no record is stored, the stored one is empty ("{}") or cannot be read.
  std::optional<UserInfoEntity> getUserInfo() const;
  std::optional<BaseInfoEntity> getBaseInfo() const;
  std::optional<VersionInfoEntity> getVersionInfo() const;
  bool setUserInfo(const UserInfoEntity& user, Done done = {});
  void setBaseInfo(const BaseInfoEntity& info);
  void setVersionInfo(const VersionInfoEntity& info);

  QString getPassword() const;
  bool setPassword(const QString& password, Done done = {});
  void removePassword();
  void removeUserInfo();

  qint64 getProxyMode() const;
  void setProxyMode(qint64 mode);

  // Waits until every write started so far has reached the preferences file. For shutdown and tests.
  void flushPreferences();

 private:
  static bool isSecret(const QString& key);
  QVariant value(const QString& key) const;
  bool put(const QString& key, const QVariant& value, Done done);
  void finishIfReady();
  void later(Done done);

  QString _settingsPath;
  std::function<std::unique_ptr<SecretStore>()> _makeSecretStore;
  std::unique_ptr<QObject> _context;  // UI-thread target of background results
  std::unique_ptr<SerialQueue> _queue;
  std::unique_ptr<SecretStore> _secrets;

  bool _open = false;
  bool _opening = false;
  int _pendingLoads = 0;
  QList<Done> _waiting;
  QHash<QString, QVariant> _prefs;
  QHash<QString, QString> _secretValues;
};
