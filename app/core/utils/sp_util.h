#pragma once
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/generated/json/json_value.h"
#include "core/model/account_entities.h"
#include "core/model/service_entities.h"
#include "core/utils/account_store.h"
#include "core/utils/secret_store.h"

class SerialQueue;

// The stored records and settings; the storage key of each is "StoreKeys." and its name (storeKey).
enum class StoreKeys { userInfo, baseInfo, versionInfo, password, proxyMode };
QString storeKey(StoreKeys key);

// The app's persistent user state: key-value preferences (QSettings, organisation "zarvo", application
// "zarvo_desktop") holding texts, integers and records as JSON text.
//
// The signed-in account (the login token "token", the password "StoreKeys.password" and the user record
// "StoreKeys.userInfo") is stored as one unit by `AccountStore`: in the platform's credential store, or in a
// file only the owner may read, never in the preferences file. Reads are synchronous for callers: `init`
// loads everything into memory. Writes change memory at once and reach the disk or the credential store in
// the background, in call order; their `done` callback runs on the UI thread once the write has ended,
// told whether the value is stored. A sign-in, registration or sign-out is stored with `storeAccount` /
// `clearAccount`, all parts in one write; the single-key operations rewrite the unit with one part changed.
// An account stored by an earlier version (secrets as separate entries, the user in the preferences) is
// read and stored again as a unit, also over a unit found beside it: that version ran after this one (whose
// conversion removes such entries); those entries and that user record go once a unit is stored or found.
//
// The credential store gets a bounded time for its first answer (a store behind a password prompt must not
// hold the start). When it does not give its content in that time (slow, locked, refused), and the file
// holds no account it has not taken yet, this run's account is kept in memory: an automatic guest sign-in
// made because the stored account could not be read must not replace it. A sign-in, registration or
// sign-out the user makes is stored all the same: in the file at once, and in the credential store once it
// answers (a keyring unlocked later). A locked store whose unlock prompt cannot show answers that it has no
// entry. So the preferences also note that an account is stored ("tokenStored"); a store that finds no
// account while that note is set, and can tell neither whether the entry is there nor whether it is
// locked, is taken as one that did not give its content; one that tells the entry is not there has lost
// the account (the note goes). Where a store can tell neither, this run's account is offered to the store
// alone once it has a login token: taking it shows the store open, and the run's account is stored from
// then on; a locked one refuses it, and its account stays as it was.
//
// Where there is no credential store at all (no session bus, no secret service), the owner-only file
// stands in, and such a run keeps its account apart from the store's account: later runs without a store
// resume it, and the next run with the store resumes the store's account.
//
// An account write the credential store does not take within `secretWriteTimeoutMs` (a store creating or
// unlocking a keyring asks for its password; a stopped daemon) goes to the owner-only file, whose copy
// wins at the next start until the store takes a later write; `done` runs then, told whether the file took
// it. The store's late answer is still taken; `drain` waits for it within its bound.
//
// Closed until `init` has completed: reads give the defaults (empty text, 0, no record) and writes are
// skipped (`false`; `done` still runs, so a caller that waits goes on). UI thread only.
// The end of a write: takes a callable with no argument (told only that the write ended) or one taking
// `bool stored`.
class WriteDone {
 public:
  WriteDone() = default;
  WriteDone(std::nullptr_t) {}
  template <class F>
  requires std::is_invocable_v<F&, bool> WriteDone(F f) : _fn(std::move(f)) {}
  template <class F>
  requires(!std::is_invocable_v<F&, bool> && std::is_invocable_v<F&>) WriteDone(F f)
      : _fn([f = std::move(f)](bool) mutable { f(); }) {}

  explicit operator bool() const { return bool(_fn); }
  void operator()(bool stored) const {
    if (_fn) _fn(stored);
  }

 private:
  std::function<void(bool)> _fn;
};

// Who changed the account: the user (a sign-in, registration or sign-out), or the program by itself (a
// guest sign-in at the start or after a forced logout, a refresh of the user record).
enum class AccountChange { ByUser, Automatic };

class SpUtil {
 public:
  using Done = WriteDone;

  struct Options {
    // Empty: the native preferences of the app. Otherwise an INI file at this path.
    QString settingsPath;
    // Empty: the platform's credential store.
    std::function<std::unique_ptr<SecretStore>()> secretStore;
    // The owner-only file beside the credential store. Empty: "credentials.json" in the data folder.
    QString secretFilePath;
    // How long `init` waits for the credential store's first answer.
    int secretLoadTimeoutMs = 3000;
    // How long an account write waits for the credential store's answer before it goes to the file.
    int secretWriteTimeoutMs = 3000;
  };

  static SpUtil& instance();

  SpUtil();
  explicit SpUtil(Options options);
  ~SpUtil();
  SpUtil(const SpUtil&) = delete;
  SpUtil& operator=(const SpUtil&) = delete;

  // Loads the preferences and the secrets; `onReady` runs on the UI thread when the store is open.
  // Further calls only wait for the same opening.
  void init(std::function<void()> onReady = {});
  bool isOpen() const { return _open; }
  // The credential store did not give its content at `init`: this run's account lives in memory only,
  // until the user signs in, registers or signs out.
  bool accountInMemoryOnly() const { return _accountInMemory; }

  // The account as one unit: the login token, the user record and, unless nothing is given, the password
  // (an empty one removes it). `done` as for the other writes.
  bool storeAccount(const QString& token, const UserInfoEntity& user, std::optional<QString> password,
                    AccountChange change, Done done = {});
  // Token, user record and password removed in one write.
  bool clearAccount(AccountChange change, Done done = {});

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
  // Waits, at most until `deadline`, for every write started so far to end: preferences on disk, the
  // account answered by its store (or, near the deadline, kept in the owner-only file), and the writes
  // that their `done` callbacks start in turn. Runs the UI thread's event loop meanwhile (the credential
  // store answers through it). True when everything ended in time. For the program's end.
  bool drain(std::chrono::steady_clock::time_point deadline);

 private:
  static bool isAccountKey(const QString& key);
  QVariant value(const QString& key) const;
  bool put(const QString& key, const QVariant& value, Done done);
  void writePreference(const QString& name, const QVariant& value, bool erase, Done done);
  bool changeAccount(AccountStore::Account account, AccountChange change, Done done);
  void accountLoaded(AccountStore::Loaded loaded);
  void finishIfReady();
  void later(std::function<void()> done);
  void noteAccountStored();
  QString earlierUserKey() const;
  void dropEarlierUser();

  QString _settingsPath;
  std::function<std::unique_ptr<SecretStore>()> _makeSecretStore;
  QString _secretFilePath;
  int _secretLoadTimeoutMs;
  int _secretWriteTimeoutMs;
  std::unique_ptr<QObject> _context;  // UI-thread target of background results
  std::unique_ptr<SerialQueue> _queue;
  std::unique_ptr<AccountStore> _accountStore;

  bool _open = false;
  bool _opening = false;
  bool _accountInMemory = false;
  bool _offerAccount = false;  // the in-memory account is offered to the store (see finishIfReady)
  bool _offering = false;
  bool _withoutStore = false;  // no credential store on this desktop: this run's account is kept apart
  int _pendingLoads = 0;
  quint64 _writesStarted = 0;  // lets `drain` see writes started while it waited
  QList<std::function<void()>> _waiting;
  QHash<QString, QVariant> _prefs;
  std::optional<AccountStore::Loaded> _loaded;
  AccountStore::Account _account;
};
