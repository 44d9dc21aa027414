#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/utils/secret_store.h"

// Where the signed-in account lives: its login token, password and user record as one unit (one JSON
// text under one key), so that no interruption can leave one account's token beside another's user or
// password. The unit goes to the platform's credential store; an owner-only file stands in where there is
// none, and keeps a copy of the unit the credential store has not taken (yet):
// - The credential store takes a write within `writeBound`: it holds the account, and a copy in the file
//   is removed.
// - It refuses it, or does not answer in time (a locked keyring's prompt, a stopped daemon): the unit goes
//   to the file, whose copy wins at every load until the credential store takes a later write. Its late
//   answer is still taken. Writes made while the file holds the copy go to the file at once and to the
//   credential store one after the other (only the newest is written, as each unit is the whole account).
// - A credential store that did not give its content at the start (`loadBound`) is written only once it
//   answers (a keyring unlocked later); until then the unit goes to the file.
// - No credential store on this desktop at all (no session bus): the file alone, under a key of its own
//   ("withoutStore/account"), so such a run never sees nor replaces the credential store's account.
// UI thread only; the stores answer on it.
class AccountStore {
 public:
  // The account's parts by the settings key they answer ("token", "StoreKeys.password",
  // "StoreKeys.userInfo"); a part not stored is absent.
  using Account = QHash<QString, QString>;
  // How the credential store answered the load; as SecretStore::Load, with Unavailable also for a store
  // that did not answer within the bound.
  using Opened = SecretStore::Load;
  struct Loaded {
    Opened opened = Opened::Unavailable;
    // The stored unit: the file's copy where it has one, else the credential store's.
    std::optional<Account> account;
    // An earlier version stored the secrets one by one ("token", "StoreKeys.password"): those found, beside
    // a unit or not, where what the credential store holds is known (it gave its content, or there is
    // none). Such entries go once a unit is stored (or `dropEarlierEntries`), the token first.
    SecretStore::Values legacy;
  };
  using Done = std::function<void(bool stored)>;

  AccountStore(std::unique_ptr<SecretStore> credentialStore, QString filePath,
               std::chrono::milliseconds loadBound, std::chrono::milliseconds writeBound);
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // Once, first. Also removes what interrupted writes of the file left behind.
  void load(std::function<void(Loaded)> done);
  // Stores the account whole. `done`: stored in the credential store or in the file (or the write was
  // superseded by a later one that was stored), false when neither took it.
  void save(const Account& account, Done done = {});
  // The account offered to the credential store alone (never to the file); true when it took it.
  void offer(const Account& account, Done done);
  // Removes the earlier version's entries found at the load now: the stored unit is newer than they are.
  void dropEarlierEntries();
  // Waits (running the event loop) until every write has ended, at most until `deadline`; shortly before
  // it, a unit the credential store has not taken yet is written to the file. True when all ended.
  bool drain(std::chrono::steady_clock::time_point deadline);

  // The credential store took a unit.
  std::function<void()> onStoreTook;
  // The credential store answered its load after the bound.
  std::function<void(Opened)> onLateOpen;

 private:
  struct LoadState;
  void finishLoad(const std::shared_ptr<LoadState>& state, const std::function<void(Loaded)>& done);
  void writeStore();
  void keepInFile();
  void dropFileCopy();
  void unitStored(quint64 generation);
  void removeEarlier(const QString& key, std::function<void(bool removed)> done);
  void tell(quint64 generation, bool stored);
  void began() { ++_busy; }
  void ended() { --_busy; }

  std::unique_ptr<SecretStore> _store;
  std::unique_ptr<FileSecretStore> _file;
  std::chrono::milliseconds _loadBound;
  std::chrono::milliseconds _writeBound;
  std::unique_ptr<QObject> _context;

  bool _withoutStore = false;  // no credential store on this desktop: the file alone
  bool _storeOpen = false;     // the credential store gave its content: it may be written
  bool _writing = false;       // a write to the credential store is on its way
  bool _fileCopy = false;      // the file holds the newest unit
  bool _dropEarlier = false;   // the earlier version's entries go once the unit is stored
  Account _latest;
  quint64 _generation = 0;        // of `_latest`; each save makes a new one
  quint64 _loadedGeneration = 0;  // of the unit found at the load
  quint64 _storedGeneration = 0;  // the newest the credential store took
  quint64 _fileGeneration = 0;    // the newest written to the file (0: the file holds no copy)
  int _busy = 0;                  // writes and removals on their way
  QList<std::pair<quint64, Done>> _waiting;
};
