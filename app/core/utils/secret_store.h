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
  // `answered` is false when the store could not be reached at all; `values` holds the keys found.
  using LoadDone = std::function<void(bool answered, Values values)>;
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
  void loadNext(QStringList keys, Values values, LoadDone done);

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

// Uses `primary` when it answers the first `load`, otherwise `fallback`, for the rest of the run.
class FallbackSecretStore : public SecretStore {
 public:
  FallbackSecretStore(std::unique_ptr<SecretStore> primary, std::unique_ptr<SecretStore> fallback);

  void load(const QStringList& keys, LoadDone done) override;
  void write(const QString& key, const QString& value, Done done = {}) override;
  void remove(const QString& key, Done done = {}) override;

  bool usingFallback() const { return _active == _fallback.get(); }

 private:
  std::unique_ptr<SecretStore> _primary;
  std::unique_ptr<SecretStore> _fallback;
  SecretStore* _active;
};
