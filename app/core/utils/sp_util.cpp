#include "core/utils/sp_util.h"

#include "core/generated/json/json_text.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include "core/utils/app_paths.h"
#include "core/utils/logger_util.h"
#include "core/utils/secret_store.h"
#include "core/utils/serial_queue.h"

namespace {

const QString kToken = QStringLiteral("token");
// Set while a token is stored in the credential store (or its file), so that a store answering "no entry"
// can be told from one that is locked.
const QString kTokenStored = QStringLiteral("tokenStored");
// Where a run without a credential store keeps its user record: apart from the record of the account the
// store holds, as its secrets are kept apart in the owner-only file. An empty text is a removal.
const QString kStorelessUser = QStringLiteral("withoutStore/StoreKeys.userInfo");

std::unique_ptr<QSettings> openSettings(const QString& path) {
  if (path.isEmpty()) {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("zarvo"),
                                       QStringLiteral("zarvo_desktop"));
  }
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

std::unique_ptr<SecretStore> defaultSecretStore() {
  return std::make_unique<FallbackSecretStore>(
      std::make_unique<KeychainSecretStore>(),
      std::make_unique<FileSecretStore>(AppPaths::appDataDir() + QStringLiteral("/credentials.json")));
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
      _secretLoadTimeoutMs(options.secretLoadTimeoutMs),
      _secretWriteTimeoutMs(options.secretWriteTimeoutMs),
      _context(std::make_unique<QObject>()),
      _queue(std::make_unique<SerialQueue>()) {}

SpUtil::~SpUtil() {
  _queue.reset();    // pending preference writes finish first
  _secrets.reset();  // then the secret store finishes its own
  _context.reset();
}

bool SpUtil::isSecret(const QString& key) {
  return key == kToken || key == storeKey(StoreKeys::password);
}

// What a session that cannot read the stored token keeps to itself: another account's token next to the
// stored user, or the stored token next to another user, would mix two accounts.
bool SpUtil::isAccountKey(const QString& key) {
  return isSecret(key) || key == storeKey(StoreKeys::userInfo);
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
    QHash<QString, QVariant> all;
    for (const QString& key : settings->allKeys()) {
      if (!isSecret(key)) all.insert(key, settings->value(key));
    }
    postTo(context, [this, all] {
      _prefs = all;
      --_pendingLoads;
      finishIfReady();
    });
  });

  _secrets = _makeSecretStore();
  // The first answer can wait behind a password prompt for as long as the user takes; the start does not.
  QTimer::singleShot(_secretLoadTimeoutMs, _context.get(),
                     [this] { secretsLoaded(SecretStore::Load::Unavailable, {}); });
  _secrets->load({kToken, storeKey(StoreKeys::password)},
                 [this](SecretStore::Load result, SecretStore::Values values) {
                   secretsLoaded(result, std::move(values));
                 });
}

void SpUtil::secretsLoaded(SecretStore::Load result, SecretStore::Values values) {
  if (_secretsSettled) return;  // a late answer after the time-out changes nothing for this run
  _secretsSettled = true;
  if (result == SecretStore::Load::Unavailable) {
    _accountInMemory = true;
  } else {
    _secretValues = std::move(values);
    _secretsUnverified = result == SecretStore::Load::Unverified;
    _withoutStore = result == SecretStore::Load::NoStore;
  }
  --_pendingLoads;
  finishIfReady();
}

void SpUtil::finishIfReady() {
  if (_opening && _pendingLoads == 0) {
    _opening = false;
    _open = true;
    // The note is the credential store's: a run without one neither reads nor writes it.
    if (!_withoutStore && !_accountInMemory && !_secretValues.contains(kToken) &&
        _prefs.contains(kTokenStored)) {
      if (_secretsUnverified) {
        // A store that can tell neither whether the token is there nor whether it is locked: the account it
        // may hold stays as it is, and this run's sign-in is offered to the store itself, never to the file.
        // Taking it shows the store open (the token was removed): from then on the account is stored.
        _accountInMemory = true;
        _offerToken = true;
        _secretValues.clear();
      } else {
        // The open store holds no token: it was removed outside the program. Without its note, this run's
        // sign-in is stored again.
        LoggerUtil::instance().e(
            QStringLiteral("the stored login token was removed from the credential store"));
        remove(kTokenStored);
      }
    }
    // A token stored before the note existed.
    if (!_withoutStore && !_accountInMemory && _secretValues.contains(kToken) &&
        !_prefs.contains(kTokenStored))
      putInt(kTokenStored, 1);
    if (_accountInMemory)
      LoggerUtil::instance().e(
          _offerToken ? QStringLiteral("the credential store gave no login token and cannot tell whether it "
                                       "holds one; this session's account is kept in memory until the store "
                                       "takes its login token")
                      : QStringLiteral("the credential store did not give its content (locked, refused or "
                                       "slow); this session's account is kept in memory only"));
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
  if (isSecret(key)) {
    const auto it = _secretValues.constFind(key);
    return it == _secretValues.constEnd() ? QVariant() : QVariant(*it);
  }
  if (_withoutStore && key == storeKey(StoreKeys::userInfo)) {
    const auto it = _prefs.constFind(kStorelessUser);
    if (it != _prefs.constEnd()) return *it;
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
  if (isSecret(key)) {
    if (removing) {
      _secretValues.remove(key);
    } else {
      _secretValues.insert(key, value.toString());
    }
  }

  if (_accountInMemory && isAccountKey(key)) {
    if (!isSecret(key)) {
      if (removing) {
        _prefs.remove(key);
      } else {
        _prefs.insert(key, value);
      }
    }
    if (_offerToken && key == kToken && !value.toString().isEmpty()) {
      ++_writesStarted;
      writeSecret(key, value.toString(), false, std::move(done), true);
      return true;
    }
    if (done) later([done] { done(false); });  // not stored: this session keeps it in memory
    return true;
  }

  ++_writesStarted;
  if (isSecret(key)) {
    writeSecret(key, value.toString(), removing, std::move(done));
    return true;
  }

  QString name = key;
  QVariant stored = value;
  bool erase = removing;
  if (_withoutStore && key == storeKey(StoreKeys::userInfo)) {
    name = kStorelessUser;
    if (removing) stored = QString();  // hides the store's account's record from runs without a store
    erase = false;
  }
  if (erase) {
    _prefs.remove(name);
  } else {
    _prefs.insert(name, stored);
  }

  QObject* context = _context.get();
  _queue->post([path = _settingsPath, name, stored, erase, done, context] {
    const auto settings = openSettings(path);
    if (erase) {
      settings->remove(name);
    } else {
      settings->setValue(name, stored);
    }
    settings->sync();
    if (done) postTo(context, [done, ok = settings->status() == QSettings::NoError] { done(ok); });
  });
  return true;
}

// The caller hears of the write at its answer or at the bound, whichever comes first; the answer is taken
// whenever it comes.
void SpUtil::writeSecret(const QString& key, const QString& value, bool removing, Done done, bool offer) {
  ++_pendingSecretWrites;
  auto told = std::make_shared<bool>(false);
  auto tell = [done, told](bool stored) {
    if (std::exchange(*told, true)) return;
    if (done) done(stored);
  };
  QTimer::singleShot(_secretWriteTimeoutMs, _context.get(), [this, key, tell, told] {
    if (*told) return;
    LoggerUtil::instance().e(QStringLiteral("the credential store has not answered the change of \"%1\" in "
                                            "%2 ms (a password prompt?); going on, its answer is taken later")
                                 .arg(key)
                                 .arg(_secretWriteTimeoutMs));
    tell(false);
  });
  auto finished = [this, key, value, removing, tell, told, offer](bool stored) {
    if (*told)
      LoggerUtil::instance().e(stored ? QStringLiteral("the late change of \"%1\" is stored").arg(key)
                                      : QStringLiteral("the late change of \"%1\" is not stored").arg(key));
    if (key == kToken) noteToken(removing || value.isEmpty(), stored);
    if (offer && stored) storeAccountAgain(value);
    tell(stored);
    secretWriteEnded();
  };
  if (removing) {
    _secrets->remove(key, finished);
  } else if (offer) {
    _secrets->offer(key, value, finished);
  } else {
    _secrets->write(key, value, finished);
  }
}

// The store took a login token offered while this session's account was in memory: it is open, and
// what it held before was removed. The rest of the session's account joins the token, so that the
// stored token, password and user are one account.
void SpUtil::storeAccountAgain(const QString& offered) {
  if (!_accountInMemory) return;  // an earlier offer already did
  _accountInMemory = false;
  _offerToken = false;
  LoggerUtil::instance().e(
      QStringLiteral("the credential store took this session's login token; the account is stored again"));
  const auto token = _secretValues.constFind(kToken);
  if (token == _secretValues.constEnd()) {
    remove(kToken);
  } else if (*token != offered) {
    putString(kToken, *token);
  }
  const QString password = storeKey(StoreKeys::password);
  if (_secretValues.contains(password)) {
    putString(password, _secretValues.value(password));
  } else {
    remove(password);
  }
  const QString user = storeKey(StoreKeys::userInfo);
  if (_prefs.contains(user)) {
    put(user, _prefs.value(user), {});
  } else {
    remove(user);
  }
}

// Written each time, not only when this run's copy differs: the file is the truth for the next start.
// A run without the credential store leaves it alone: it is that store's note.
void SpUtil::noteToken(bool gone, bool stored) {
  if (!stored || _withoutStore) return;
  if (gone) {
    remove(kTokenStored);
  } else {
    putInt(kTokenStored, 1);
  }
}

void SpUtil::secretWriteEnded() {
  --_pendingSecretWrites;
  if (_pendingSecretWrites == 0 && _onSecretsIdle) _onSecretsIdle();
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

// Rounds until one starts nothing new: a secret's answer can store the user, a preference's `done` a
// secret.
bool SpUtil::drain(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const quint64 started = _writesStarted;
    if (!_queue->drain(deadline)) return false;
    if (_pendingSecretWrites > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() > 0) {
        QEventLoop loop;
        QTimer::singleShot(left, &loop, &QEventLoop::quit);
        _onSecretsIdle = [&loop] { loop.quit(); };
        loop.exec();
        _onSecretsIdle = nullptr;
      }
      if (_pendingSecretWrites > 0) return false;
    }
    // The `done` callbacks of the writes that ended are queued; they may start more.
    QCoreApplication::sendPostedEvents(_context.get());
    if (_writesStarted == started) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}
