#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class SerialQueue;

// Where the app keeps its secrets (the login token and the password), by key name. Operations are called
// on the UI thread and answer there; they run in the background in call order.
class SecretStore {
 public:
  using Values = QHash<QString, QString>;
  // How a load ended. `Answered`: the store gave its content; a key it did not find is not stored.
  // `Unverified`: the store gave what it found, but could not tell whether a key it did not find is absent
  // or hidden by a lock (a store that answers neither a search nor its lock state). `NoStore`: there is no
  // such store on this desktop at all (no session bus, no secret service). `Unavailable`: the store exists
  // but did not give its content (locked, access refused, any other failure); what it holds is unknown,
  // not absent.
  enum class Load { Answered, Unverified, NoStore, Unavailable };
  // `values` holds the keys found; empty unless `result` is Answered or Unverified, or NoStore from a store
  // with a stand-in for a missing one (the stand-in's keys).
  using LoadDone = std::function<void(Load result, Values values)>;
  // `ok`: the change is stored.
  using Done = std::function<void(bool ok)>;

  virtual ~SecretStore() = default;
  virtual void load(const QStringList& keys, LoadDone done) = 0;
  virtual void write(const QString& key, const QString& value, Done done = {}) = 0;
  // Removing a key that is not stored succeeds.
  virtual void remove(const QString& key, Done done = {}) = 0;
  // A write that only this store itself may take: a refusal is not kept anywhere else (no stand-in).
  virtual void offer(const QString& key, const QString& value, Done done) {
    write(key, value, std::move(done));
  }
};

// The platform's credential store (Secret Service through QtKeychain), entries under one service name.
class KeychainSecretStore : public SecretStore {
 public:
  explicit KeychainSecretStore(QString service = QStringLiteral("zarvo_desktop"));
  ~KeychainSecretStore() override;

  void load(const QStringList& keys, LoadDone done) override;
  void write(const QString& key, const QString& value, Done done = {}) override;
  void remove(const QString& key, Done done = {}) override;

 private:
  void loadNext(QStringList keys, Values values, LoadDone done, QStringList missing = {});

  QString _service;
  std::unique_ptr<QObject> _context;  // callbacks of jobs still running when the store goes are dropped
};

// A JSON file that only its owner may read or write: mode 0600 from its creation, replaced atomically on
// every change. The stand-in where no credential store answers.
class FileSecretStore : public SecretStore {
 public:
  explicit FileSecretStore(QString path);
  ~FileSecretStore() override;

  void load(const QStringList& keys, LoadDone done) override;
  void write(const QString& key, const QString& value, Done done = {}) override;
  void remove(const QString& key, Done done = {}) override;

  const QString& path() const { return _path; }

 private:
  void change(std::function<void(Values&)> edit, Done done);

  QString _path;
  std::unique_ptr<QObject> _context;
  std::unique_ptr<SerialQueue> _queue;
};

// The platform's credential store (`primary`) with an owner-only file (`fallback`) beside it.
// - `primary` answers the first load: it is the store of the run. A write that it refuses goes to the file
//   instead (and the log says so, never the secret); a later write that it takes removes the key from the
//   file again. So a key in the file is always newer than the same key in the credential store, and a load
//   reads the file's keys over the credential store's.
// - `primary` does not exist on this desktop (NoStore): the file is the store of the run, and the load
//   says NoStore. Such a run files its keys apart in the file ("withoutStore/" and the key; a removal as
//   an empty value): they are read by later runs without the credential store, over the file's plain keys,
//   and never by a run with it. The account the credential store holds stays its own.
// - `primary` exists but does not give its content (Unavailable): the load says so, and nothing is
//   written anywhere, so what it holds stays as it was.
class FallbackSecretStore : public SecretStore {
 public:
  FallbackSecretStore(std::unique_ptr<SecretStore> primary, std::unique_ptr<SecretStore> fallback);

  void load(const QStringList& keys, LoadDone done) override;
  void write(const QString& key, const QString& value, Done done = {}) override;
  void remove(const QString& key, Done done = {}) override;
  // To the credential store alone (nothing when the run has none).
  void offer(const QString& key, const QString& value, Done done) override;

  bool usingFallback() const { return _active == _fallback.get(); }

 private:
  std::unique_ptr<SecretStore> _primary;
  std::unique_ptr<SecretStore> _fallback;
  SecretStore* _active;
};
