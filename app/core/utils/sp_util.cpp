#include "core/utils/sp_util.h"

#include "core/generated/json/json_text.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "core/utils/app_paths.h"
#include "core/utils/logger_util.h"
#include "core/utils/secret_store.h"
#include "core/utils/serial_queue.h"

namespace {

const QString kToken = QStringLiteral("token");
// Set while an account is stored in the credential store (or its file), so that a store answering "no
// entry" can be told from one that is locked.
const QString kTokenStored = QStringLiteral("tokenStored");
// Where an earlier version's run without a credential store kept its user record (an empty text was a
// removal); read once, when such an account is stored again as a unit.
const QString kStorelessUser = QStringLiteral("withoutStore/StoreKeys.userInfo");

std::unique_ptr<QSettings> openSettings(const QString& path) {
  if (path.isEmpty()) {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("zarvo"),
                                       QStringLiteral("zarvo_desktop"));
  }
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// The preferences hold user names, e-mail addresses and addresses: the file is read by the owner only
// (QSettings creates it with the umask's mode), and the app's own folder of it (not one a test names) is
// entered by the owner only.
void keepOwnerOnly(const QSettings& settings, bool ownFolder) {
  const QFileInfo file(settings.fileName());
  if (ownFolder && QDir().mkpath(file.absolutePath()))
    ::chmod(QFile::encodeName(file.absolutePath()).constData(), 0700);
  if (file.exists()) ::chmod(QFile::encodeName(file.absoluteFilePath()).constData(), 0600);
}

std::unique_ptr<SecretStore> defaultSecretStore() {
  return std::make_unique<KeychainSecretStore>();
}

// A stored record, or nothing: missing, empty, or unreadable for any reason.
template <class Record>
std::optional<Record> readRecord(const SpUtil& util, StoreKeys key, Record (*reader)(const Json&)) {
  try {
    const std::optional<Json> json = util.getObject(storeKey(key));
    if (!json || json->empty()) return std::nullopt;
    return reader(*json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Pending preference writes reach the disk before the application object goes.
void flushAtExit() {
  SpUtil::instance().flushPreferences();
}

}  // namespace

QString storeKey(StoreKeys key) {
  switch (key) {
    case StoreKeys::userInfo:
      return QStringLiteral("StoreKeys.userInfo");
    case StoreKeys::baseInfo:
      return QStringLiteral("StoreKeys.baseInfo");
    case StoreKeys::versionInfo:
      return QStringLiteral("StoreKeys.versionInfo");
    case StoreKeys::password:
      return QStringLiteral("StoreKeys.password");
    case StoreKeys::proxyMode:
      return QStringLiteral("StoreKeys.proxyMode");
  }
  return {};
}

SpUtil& SpUtil::instance() {
  static SpUtil util;
  static const bool registered = [] {
    qAddPostRoutine(flushAtExit);
    return true;
  }();
  (void)registered;
  return util;
}

SpUtil::SpUtil() : SpUtil(Options{}) {}

SpUtil::SpUtil(Options options)
    : _settingsPath(std::move(options.settingsPath)),
      _makeSecretStore(options.secretStore ? std::move(options.secretStore) : defaultSecretStore),
      _secretFilePath(options.secretFilePath.isEmpty()
                          ? AppPaths::appDataDir() + QStringLiteral("/credentials.json")
                          : std::move(options.secretFilePath)),
      _secretLoadTimeoutMs(options.secretLoadTimeoutMs),
      _secretWriteTimeoutMs(options.secretWriteTimeoutMs),
      _context(std::make_unique<QObject>()),
      _queue(std::make_unique<SerialQueue>()) {}

SpUtil::~SpUtil() {
  _queue.reset();         // pending preference writes finish first
  _accountStore.reset();  // then the account's file its own
  _context.reset();
}

bool SpUtil::isAccountKey(const QString& key) {
  return key == kToken || key == storeKey(StoreKeys::password) || key == storeKey(StoreKeys::userInfo);
}

void SpUtil::init(std::function<void()> onReady) {
  if (onReady) _waiting.append(std::move(onReady));
  if (_open) {
    finishIfReady();
    return;
  }
  if (_opening) return;
  _opening = true;
  _pendingLoads = 2;

  QObject* context = _context.get();
  _queue->post([this, path = _settingsPath, context] {
    const auto settings = openSettings(path);
    keepOwnerOnly(*settings, path.isEmpty());
    QHash<QString, QVariant> all;
    for (const QString& key : settings->allKeys()) all.insert(key, settings->value(key));
    postTo(context, [this, all] {
      _prefs = all;
      --_pendingLoads;
      finishIfReady();
    });
  });

  _accountStore = std::make_unique<AccountStore>(_makeSecretStore(), _secretFilePath,
                                                 std::chrono::milliseconds(_secretLoadTimeoutMs),
                                                 std::chrono::milliseconds(_secretWriteTimeoutMs));
  _accountStore->onStoreTook = [this] { noteAccountStored(); };
  _accountStore->onLateOpen = [](AccountStore::Opened opened) {
    LoggerUtil::instance().e(
        opened == AccountStore::Opened::Answered || opened == AccountStore::Opened::Unverified
            ? QStringLiteral("the credential store answered after the start's bound; the "
                             "account the user signs in from now on is stored there")
            : QStringLiteral("the credential store answered after the start's bound "
                             "without its content"));
  };
  _accountStore->load([this](AccountStore::Loaded loaded) { accountLoaded(std::move(loaded)); });
}

void SpUtil::accountLoaded(AccountStore::Loaded loaded) {
  _loaded = std::move(loaded);
  --_pendingLoads;
  finishIfReady();
}

void SpUtil::finishIfReady() {
  if (_opening && _pendingLoads == 0) {
    _opening = false;
    _open = true;
    using Opened = AccountStore::Opened;
    const AccountStore::Loaded& loaded = *_loaded;
    _withoutStore = loaded.opened == Opened::NoStore;
    const bool storeOpen = loaded.opened == Opened::Answered || loaded.opened == Opened::Unverified;
    const QString oldUserKey = earlierUserKey();
    const QString oldUser = _prefs.value(oldUserKey).toString();
    // Stored by an earlier version: the secrets one by one, the user record in the preferences. Its
    // entries go once the unit made of them is stored, and its user record goes whenever a unit is stored:
    // a token with that record beside a unit was signed in by that version after this one last ran, and
    // wins. Without the record it is a leftover of this version's conversion, or older than a unit this
    // version stored while it could not reach them.
    const bool convert = loaded.legacy.contains(kToken) &&
                         (!loaded.account || (!loaded.legacy.value(kToken).isEmpty() && !oldUser.isEmpty()));
    if (convert) {
      _account = loaded.legacy;
      if (!oldUser.isEmpty()) _account.insert(storeKey(StoreKeys::userInfo), oldUser);
    } else if (loaded.account) {
      _account = *loaded.account;
      // What the earlier version left is known where the credential store gave its content, or where
      // there is none: it goes now.
      if (_withoutStore || storeOpen) {
        _accountStore->dropEarlierEntries();
        dropEarlierUser();
      }
    }
    if (loaded.opened == Opened::Unavailable && !loaded.account) _accountInMemory = true;
    // The note is the credential store's: a run without one neither reads nor writes it.
    const bool held = loaded.account || convert;
    if (storeOpen && !held && _prefs.contains(kTokenStored)) {
      if (loaded.opened == Opened::Unverified) {
        // A store that can tell neither whether the account is there nor whether it is locked: the account
        // it may hold stays as it is, and this run's is offered to the store itself, never to the file.
        // Taking it shows the store open (the account was removed): from then on the account is stored.
        _accountInMemory = true;
        _offerAccount = true;
      } else {
        // The open store holds no account: it was removed outside the program. Without its note, this
        // run's sign-in is stored again.
        LoggerUtil::instance().e(QStringLiteral("the stored account was removed from the credential store"));
        writePreference(kTokenStored, {}, true, {});
      }
    }
    if (storeOpen && held && !_prefs.contains(kTokenStored)) writePreference(kTokenStored, 1, false, {});
    if (convert) {
      ++_writesStarted;
      _accountStore->save(_account, [this](bool stored) {
        if (stored) dropEarlierUser();
      });
    }
    if (_accountInMemory)
      LoggerUtil::instance().e(
          _offerAccount
              ? QStringLiteral("the credential store gave no account and cannot tell whether it "
                               "holds one; this session's account is kept in memory until the store "
                               "takes it")
              : QStringLiteral("the credential store did not give its content (locked, refused or "
                               "slow); this session's account is kept in memory until the user "
                               "signs in"));
    if (loaded.opened == Opened::Unavailable && loaded.account)
      LoggerUtil::instance().e(
          QStringLiteral("the credential store did not give its content; this session "
                         "resumes the account kept in the owner-only file"));
    if (_withoutStore)
      LoggerUtil::instance().e(
          QStringLiteral("no credential store on this desktop; this session's account is kept in the "
                         "owner-only file, apart from the one a credential store holds"));
  }
  if (!_open) return;
  const QList<std::function<void()>> waiting = std::exchange(_waiting, {});
  for (const std::function<void()>& done : waiting) later(done);
}

void SpUtil::later(std::function<void()> done) {
  if (done) postTo(_context.get(), std::move(done));
}

QVariant SpUtil::value(const QString& key) const {
  if (!_open) return {};
  if (isAccountKey(key)) {
    const auto it = _account.constFind(key);
    return it == _account.constEnd() ? QVariant() : QVariant(*it);
  }
  return _prefs.value(key);
}

QString SpUtil::getString(const QString& key) const {
  return value(key).toString();
}

qint64 SpUtil::getInt(const QString& key) const {
  bool ok = false;
  const qint64 number = value(key).toLongLong(&ok);
  return ok ? number : 0;
}

bool SpUtil::put(const QString& key, const QVariant& value, Done done) {
  if (!_open) {
    if (done) later([done] { done(false); });
    return false;
  }
  const bool removing = !value.isValid();
  if (isAccountKey(key)) {
    AccountStore::Account account = _account;
    if (removing) {
      account.remove(key);
    } else {
      account.insert(key, value.toString());
    }
    return changeAccount(std::move(account), AccountChange::Automatic, std::move(done));
  }
  ++_writesStarted;
  writePreference(key, value, removing, std::move(done));
  return true;
}

void SpUtil::writePreference(const QString& name, const QVariant& value, bool erase, Done done) {
  if (erase) {
    _prefs.remove(name);
  } else {
    _prefs.insert(name, value);
  }
  QObject* context = _context.get();
  _queue->post([path = _settingsPath, name, value, erase, done, context] {
    const auto settings = openSettings(path);
    if (erase) {
      settings->remove(name);
    } else {
      settings->setValue(name, value);
    }
    settings->sync();
    keepOwnerOnly(*settings, path.isEmpty());
    if (done) postTo(context, [done, ok = settings->status() == QSettings::NoError] { done(ok); });
  });
}

// The whole account, in one write. A session whose store could not be read keeps the account of an
// automatic sign-in to itself; the user's own sign-in, registration or sign-out is stored.
bool SpUtil::changeAccount(AccountStore::Account account, AccountChange change, Done done) {
  _account = std::move(account);
  if (change == AccountChange::ByUser && _accountInMemory) {
    _accountInMemory = false;
    _offerAccount = false;
    LoggerUtil::instance().e(QStringLiteral("the user changed the account; it is stored from now on"));
  }
  if (_accountInMemory) {
    if (_offerAccount && !_offering && !_account.value(kToken).isEmpty()) {
      _offering = true;
      ++_writesStarted;
      _accountStore->offer(_account, [this, done](bool stored) {
        _offering = false;
        if (stored && _accountInMemory) {
          // The store is open, and what it held before was removed: the session's account is stored, with
          // whatever changed while the offer was on its way.
          _accountInMemory = false;
          _offerAccount = false;
          LoggerUtil::instance().e(
              QStringLiteral("the credential store took this session's account; it is stored from now on"));
          ++_writesStarted;
          _accountStore->save(_account);
        }
        if (stored) dropEarlierUser();
        if (done) done(stored);
      });
      return true;
    }
    if (done) later([done] { done(false); });  // not stored: this session keeps it in memory
    return true;
  }
  ++_writesStarted;
  _accountStore->save(_account, [this, done](bool stored) {
    if (stored) dropEarlierUser();
    if (done) done(stored);
  });
  return true;
}

// Where the earlier version kept the user record of this run's kind (with or without a credential store).
QString SpUtil::earlierUserKey() const {
  return _withoutStore ? kStorelessUser : storeKey(StoreKeys::userInfo);
}

// The earlier version's user record, in the clear in the preferences: superseded by a stored unit.
void SpUtil::dropEarlierUser() {
  const QString key = earlierUserKey();
  if (_prefs.contains(key)) writePreference(key, {}, true, {});
}

bool SpUtil::storeAccount(const QString& token, const UserInfoEntity& user, std::optional<QString> password,
                          AccountChange change, Done done) {
  if (!_open) {
    if (done) later([done] { done(false); });
    return false;
  }
  AccountStore::Account account = _account;
  account.insert(kToken, token);
  account.insert(storeKey(StoreKeys::userInfo), QString::fromStdString(user.toJson().dump()));
  if (password) {
    if (password->isEmpty()) {
      account.remove(storeKey(StoreKeys::password));
    } else {
      account.insert(storeKey(StoreKeys::password), *password);
    }
  }
  return changeAccount(std::move(account), change, std::move(done));
}

bool SpUtil::clearAccount(AccountChange change, Done done) {
  if (!_open) {
    if (done) later([done] { done(false); });
    return false;
  }
  return changeAccount({}, change, std::move(done));
}

// Written once the store holds an account: the settings tell the next start that one is there.
// A run without the credential store leaves it alone: it is that store's note.
void SpUtil::noteAccountStored() {
  if (_withoutStore || _prefs.contains(kTokenStored)) return;
  writePreference(kTokenStored, 1, false, {});
}

bool SpUtil::putString(const QString& key, const QString& value, Done done) {
  return put(key, QVariant(value), std::move(done));
}

bool SpUtil::putInt(const QString& key, qint64 value, Done done) {
  return put(key, QVariant(value), std::move(done));
}

bool SpUtil::putObject(const QString& key, const Json& value, Done done) {
  return put(key, QVariant(QString::fromStdString(value.dump())), std::move(done));
}

std::optional<Json> SpUtil::getObject(const QString& key) const {
  const QString text = getString(key);
  if (text.isEmpty()) return std::nullopt;
  const QByteArray utf8 = text.toUtf8();
  Json json = parseJsonText(std::string_view(utf8.constData(), size_t(utf8.size())));
  if (!json.is_object()) throw JsonReadError("stored value is not a JSON object");
  return json;
}

bool SpUtil::remove(const QString& key, Done done) {
  return put(key, QVariant(), std::move(done));
}

std::optional<UserInfoEntity> SpUtil::getUserInfo() const {
  return readRecord(*this, StoreKeys::userInfo, UserInfoEntityFromJson);
}

std::optional<BaseInfoEntity> SpUtil::getBaseInfo() const {
  return readRecord(*this, StoreKeys::baseInfo, BaseInfoEntityFromJson);
}

std::optional<VersionInfoEntity> SpUtil::getVersionInfo() const {
  return readRecord(*this, StoreKeys::versionInfo, VersionInfoEntityFromJson);
}

bool SpUtil::setUserInfo(const UserInfoEntity& user, Done done) {
  return putObject(storeKey(StoreKeys::userInfo), user.toJson(), std::move(done));
}

void SpUtil::setBaseInfo(const BaseInfoEntity& info) {
  putObject(storeKey(StoreKeys::baseInfo), info.toJson());
}

void SpUtil::setVersionInfo(const VersionInfoEntity& info) {
  putObject(storeKey(StoreKeys::versionInfo), info.toJson());
}

QString SpUtil::getPassword() const {
  return getString(storeKey(StoreKeys::password));
}

bool SpUtil::setPassword(const QString& password, Done done) {
  return putString(storeKey(StoreKeys::password), password, std::move(done));
}

void SpUtil::removePassword() {
  remove(storeKey(StoreKeys::password));
}

void SpUtil::removeUserInfo() {
  remove(storeKey(StoreKeys::userInfo));
}

qint64 SpUtil::getProxyMode() const {
  return getInt(storeKey(StoreKeys::proxyMode));
}

void SpUtil::setProxyMode(qint64 mode) {
  putInt(storeKey(StoreKeys::proxyMode), mode);
}

void SpUtil::flushPreferences() {
  _queue->drain();
}

// Rounds until one starts nothing new: an ended write's `done` can start another.
bool SpUtil::drain(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const quint64 started = _writesStarted;
    // The account first: a preference write can be held for half a minute (a settings lock file that a
    // killed run left half-written), and must not cut the account's writes short.
    if (_accountStore && !_accountStore->drain(deadline)) return false;
    if (!_queue->drain(deadline)) return false;
    // The `done` callbacks of the writes that ended are queued; they may start more.
    QCoreApplication::sendPostedEvents(_context.get());
    if (_writesStarted == started && _queue->drain(deadline)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}
