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

// A JSON file that only its owner may read or write, in a folder only its owner may enter: mode 0600 from
// its creation, replaced atomically on every change. The stand-in where no credential store answers.
class FileSecretStore : public SecretStore {
 public:
  explicit FileSecretStore(QString path);
  ~FileSecretStore() override;

  void load(const QStringList& keys, LoadDone done) override;
  void write(const QString& key, const QString& value, Done done = {}) override;
  void remove(const QString& key, Done done = {}) override;

  // Makes the file's folder owner-only (it also holds the logs) and removes the temporary files that
  // writes interrupted by a crash or a kill left beside the file. Before this run's first write.
  void removeLeftovers();

  const QString& path() const { return _path; }

 private:
  void change(std::function<void(Values&)> edit, Done done);

  QString _path;
  std::unique_ptr<QObject> _context;
  std::unique_ptr<SerialQueue> _queue;
};
