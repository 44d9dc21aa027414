#include "core/utils/account_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "core/generated/json/json_text.h"
#include "core/generated/json/json_value.h"
#include "core/utils/logger_util.h"

namespace {

// The unit's key, in the credential store and in the file.
const QString kAccount = QStringLiteral("account");
// A run without a credential store keeps its account under this key in the file, apart from the copy of
// the credential store's account.
const QString kStorelessAccount = QStringLiteral("withoutStore/account");
// The entries of an earlier version, which stored the secrets one by one (in a run without a credential
// store, under "withoutStore/" and the key; an empty text was a removal).
const QString kToken = QStringLiteral("token");
const QString kPassword = QStringLiteral("StoreKeys.password");
const QString kStorelessPrefix = QStringLiteral("withoutStore/");

QString encode(const AccountStore::Account& account) {
  Json json = Json::object();
  for (auto it = account.begin(); it != account.end(); ++it)
    json[it.key().toStdString()] = it.value().toStdString();
  return QString::fromStdString(json.dump());
}

// Nothing for a text that is not a unit.
std::optional<AccountStore::Account> decode(const QString& text) {
  try {
    const QByteArray utf8 = text.toUtf8();
    const Json json = parseJsonText(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!json.is_object()) return std::nullopt;
    AccountStore::Account account;
    for (const auto& [key, value] : json.items()) {
      if (value.is_string())
        account.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return account;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<AccountStore::Account> unitIn(const SecretStore::Values& values, const QString& key) {
  const auto it = values.constFind(key);
  return it == values.constEnd() ? std::nullopt : decode(*it);
}

bool opened(SecretStore::Load result) {
  return result == SecretStore::Load::Answered || result == SecretStore::Load::Unverified;
}

// Runs the event loop until `ready` or `deadline`.
template <class Ready>
void runUntil(Ready ready, std::chrono::steady_clock::time_point deadline) {
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

}  // namespace

struct AccountStore::LoadState {
  bool fileDone = false;
  bool storeDone = false;
  bool timedOut = false;
  bool reported = false;
  SecretStore::Values file;
  SecretStore::Load storeResult = SecretStore::Load::Unavailable;
  SecretStore::Values store;
};

AccountStore::AccountStore(std::unique_ptr<SecretStore> credentialStore, QString filePath,
                           std::chrono::milliseconds loadBound, std::chrono::milliseconds writeBound)
    : _store(std::move(credentialStore)),
      _file(std::make_unique<FileSecretStore>(std::move(filePath))),
      _loadBound(loadBound),
      _writeBound(writeBound),
      _context(std::make_unique<QObject>()) {}

AccountStore::~AccountStore() {
  _file.reset();  // pending file writes finish
  _store.reset();
  _context.reset();
}

void AccountStore::load(std::function<void(Loaded)> done) {
  auto state = std::make_shared<LoadState>();
  _file->removeLeftovers();
  _file->load({kAccount, kStorelessAccount, kToken, kPassword, kStorelessPrefix + kToken,
               kStorelessPrefix + kPassword},
              [this, state, done](SecretStore::Load, SecretStore::Values values) {
                state->file = std::move(values);
                state->fileDone = true;
                finishLoad(state, done);
              });
  // The credential store's first answer can wait behind a password prompt for as long as the user takes;
  // the start does not.
  QTimer::singleShot(_loadBound, _context.get(), [this, state, done] {
    if (state->storeDone) return;
    state->timedOut = true;
    finishLoad(state, done);
  });
  _store->load({kAccount, kToken, kPassword},
               [this, state, done](SecretStore::Load result, SecretStore::Values values) {
                 if (state->timedOut) {
                   // Opened later (a keyring unlocked meanwhile): what waits for it is written now.
                   if (opened(result)) {
                     _storeOpen = true;
                     writeStore();
                   }
                   if (onLateOpen) onLateOpen(result);
                   return;
                 }
                 state->storeDone = true;
                 state->storeResult = result;
                 state->store = std::move(values);
                 finishLoad(state, done);
               });
}

void AccountStore::finishLoad(const std::shared_ptr<LoadState>& state,
                              const std::function<void(Loaded)>& done) {
  if (state->reported || !state->fileDone || !(state->storeDone || state->timedOut)) return;
  state->reported = true;
  Loaded loaded;
  loaded.opened = state->timedOut ? Opened::Unavailable : state->storeResult;
  const SecretStore::Values& file = state->file;
  if (loaded.opened == Opened::NoStore) {
    _withoutStore = true;
    loaded.account = unitIn(file, kStorelessAccount);
    _dropEarlier = file.contains(kStorelessPrefix + kToken) || file.contains(kStorelessPrefix + kPassword);
    for (const QString& key : {kToken, kPassword}) {
      const QString value = file.value(kStorelessPrefix + key);
      if (!value.isEmpty()) loaded.legacy.insert(key, value);
    }
  } else {
    // A copy in the file is newer than what the credential store holds, also when it cannot be read now.
    loaded.account = unitIn(file, kAccount);
    if (loaded.account) {
      // Offered to the credential store as soon as it is open, so that the file's copy can go.
      _latest = *loaded.account;
      _generation = 1;
      _fileCopy = true;
      _fileGeneration = _generation;
    }
    if (opened(loaded.opened)) _storeOpen = true;
    _dropEarlier = _storeOpen && (file.contains(kToken) || file.contains(kPassword) ||
                                  state->store.contains(kToken) || state->store.contains(kPassword));
    if (_storeOpen) {
      if (!loaded.account) loaded.account = unitIn(state->store, kAccount);
      // The earlier version kept a secret the credential store refused in the file, newer than its own.
      for (const QString& key : {kToken, kPassword}) {
        if (file.contains(key))
          loaded.legacy.insert(key, file.value(key));
        else if (state->store.contains(key))
          loaded.legacy.insert(key, state->store.value(key));
      }
    }
  }
  _loadedGeneration = _generation;
  if (done) done(std::move(loaded));
  writeStore();
}

void AccountStore::save(const Account& account, Done done) {
  _latest = account;
  const quint64 generation = ++_generation;
  if (done) _waiting.append({generation, std::move(done)});
  if (_withoutStore) {
    began();
    _file->write(kStorelessAccount, encode(account), [this, generation](bool stored) {
      if (stored) unitStored(generation);
      tell(generation, stored);
      ended();
    });
    return;
  }
  if (_fileCopy || !_storeOpen) keepInFile();
  writeStore();
}

// One write to the credential store at a time, of the newest unit; its answer starts the next.
void AccountStore::writeStore() {
  if (_writing || !_storeOpen || _withoutStore || _storedGeneration >= _generation) return;
  _writing = true;
  began();
  const quint64 generation = _generation;
  auto answered = std::make_shared<bool>(false);
  QTimer::singleShot(_writeBound, _context.get(), [this, generation, answered] {
    if (*answered || _fileGeneration >= generation) return;
    LoggerUtil::instance().e(QStringLiteral("the credential store has not taken the account in %1 ms (a "
                                            "password prompt, a locked or stopped keyring?); it is kept in "
                                            "the owner-only file until the store takes it")
                                 .arg(_writeBound.count()));
    keepInFile();
  });
  _store->write(kAccount, encode(_latest), [this, generation, answered](bool stored) {
    *answered = true;
    _writing = false;
    if (stored) {
      _storedGeneration = generation;
      if (onStoreTook) onStoreTook();
      unitStored(generation);
      tell(generation, true);
      if (generation == _generation) {
        if (_fileCopy) dropFileCopy();
      } else {
        writeStore();
      }
    } else if (_fileGeneration < _generation) {
      LoggerUtil::instance().e(
          QStringLiteral("the credential store did not take the account; it is kept in the owner-only file"));
      keepInFile();
    }
    ended();
  });
}

// The newest unit to the file, whose copy wins at load until the credential store takes a later write.
void AccountStore::keepInFile() {
  const quint64 generation = _generation;
  _fileCopy = true;
  _fileGeneration = generation;
  began();
  _file->write(kAccount, encode(_latest), [this, generation](bool stored) {
    if (!stored)
      LoggerUtil::instance().e(QStringLiteral("the owner-only file did not take the account either"));
    tell(generation, stored);
    ended();
  });
}

// The credential store holds the newest unit: the file's copy would read over a later one.
void AccountStore::dropFileCopy() {
  const quint64 generation = _generation;
  began();
  _file->remove(kAccount, [this, generation](bool removed) {
    if (!removed) {
      LoggerUtil::instance().e(
          QStringLiteral("could not remove the account's copy from the owner-only file"));
    } else if (generation == _generation) {
      _fileCopy = false;
      _fileGeneration = 0;
    }
    ended();
  });
}

// The earlier version's entries go once a unit saved in this run is stored where they were (not the file's
// copy found at the load, which the caller may be replacing with them; a unit only in the file leaves the
// credential store's entries, which the settings then tell apart, see SpUtil).
void AccountStore::unitStored(quint64 generation) {
  if (generation > _loadedGeneration) dropEarlierEntries();
}

// The token goes first, the password after it: entries found with a token count as an account, so what
// an interruption leaves is either the whole of them or no account.
void AccountStore::dropEarlierEntries() {
  if (!_dropEarlier) return;
  _dropEarlier = false;
  const QString prefix = _withoutStore ? kStorelessPrefix : QString();
  removeEarlier(prefix + kToken, [this, prefix](bool removed) {
    if (removed) removeEarlier(prefix + kPassword, [](bool) {});
  });
}

// From the file, and from the credential store unless there is none; a failure is tried again at the next
// stored unit.
void AccountStore::removeEarlier(const QString& key, std::function<void(bool removed)> done) {
  auto left = std::make_shared<int>(_withoutStore ? 1 : 2);
  auto allRemoved = std::make_shared<bool>(true);
  auto removedOne = [this, left, allRemoved, done](bool removed) {
    if (!removed) *allRemoved = false;
    if (--*left > 0) return;
    if (!*allRemoved) {
      LoggerUtil::instance().e(
          QStringLiteral("could not remove an earlier version's entries of the account; tried again at the "
                         "next write"));
      _dropEarlier = true;
    }
    done(*allRemoved);
    ended();
  };
  began();
  if (!_withoutStore) _store->remove(key, removedOne);
  _file->remove(key, removedOne);
}

void AccountStore::offer(const Account& account, Done done) {
  if (_withoutStore || !_storeOpen) {
    if (done) done(false);
    return;
  }
  began();
  _store->write(kAccount, encode(account), [this, done](bool stored) {
    if (stored && onStoreTook) onStoreTook();
    if (done) done(stored);
    ended();
  });
}

void AccountStore::tell(quint64 generation, bool stored) {
  QList<Done> due;
  for (auto it = _waiting.begin(); it != _waiting.end();) {
    if (it->first <= generation) {
      due.append(std::move(it->second));
      it = _waiting.erase(it);
    } else {
      ++it;
    }
  }
  for (const Done& done : due) done(stored);
}

bool AccountStore::drain(std::chrono::steady_clock::time_point deadline) {
  // Half a second is enough for the file; the credential store gets the rest.
  runUntil([this] { return _busy == 0; }, deadline - std::chrono::milliseconds(500));
  if (_busy == 0) return true;
  if (!_withoutStore && _storedGeneration < _generation && _fileGeneration < _generation) keepInFile();
  runUntil([this] { return _busy == 0; }, deadline);
  return _busy == 0;
}
