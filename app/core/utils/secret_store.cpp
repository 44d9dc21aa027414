#include "core/utils/secret_store.h"

#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/generated/json/json_text.h"
#include "core/generated/json/json_value.h"
#include "core/utils/fd_write.h"
#include "core/utils/logger_util.h"
#include "core/utils/serial_queue.h"

// ---------------------------------------------------------------------------------------------------------
// KeychainSecretStore

namespace {
// A failure that says this desktop has no credential store at all: no session bus to reach one, or no
// service on it. Anything else (locked, refused, a store that failed) leaves what it holds unknown.
bool noStoreAt(const QKeychain::Job& job) {
  if (job.error() != QKeychain::OtherError) return false;
  if (!QDBusConnection::sessionBus().isConnected()) return true;
  const QString text = job.errorString();
  return text.contains(QLatin1String("ServiceUnknown")) ||
         text.contains(QLatin1String("not provided by any .service files"));
}

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

// A bounded call: a service that does not answer counts as one that cannot tell.
void askSecretService(QObject* context, const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments, std::function<void(const QDBusMessage&)> answer) {
  QDBusMessage call = QDBusMessage::createMethodCall(kSecretService, path, interface, method);
  call.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, answer](QDBusPendingCallWatcher*) {
                     watcher->deleteLater();
                     answer(watcher->reply());
                   });
}

// Whether the Secret Service holds an entry that a read did not give. A locked keyring whose unlock prompt
// cannot show, or is cancelled, answers a read with "not found", as one without the entry does; its
// lock state is not enough (the entry may lie in another keyring than the default one). The service's
// search answers with the matching items, unlocked and locked, without unlocking anything.
enum class Entry { Absent, Hidden, Unknown };

void findEntry(QObject* context, const QString& service, const QString& key,
               std::function<void(Entry)> done) {
  static const bool registered = [] {
    qDBusRegisterMetaType<QMap<QString, QString>>();
    return true;
  }();
  (void)registered;
  // The attributes QtKeychain files an entry under: the service name and the key.
  const QMap<QString, QString> attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), key}};
  askSecretService(
      context, QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
      QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)}, [done](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("aoao"))
          return done(Entry::Unknown);
        const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
        const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
        done(unlocked.isEmpty() && locked.isEmpty() ? Entry::Absent : Entry::Hidden);
      });
}

// Asks for each key in turn; a key whose entry is there but was not given makes the load Unavailable.
void findEntries(QObject* context, const QString& service, QStringList keys, bool unknown,
                 std::function<void(SecretStore::Load)> done) {
  if (keys.isEmpty()) return done(unknown ? SecretStore::Load::Unverified : SecretStore::Load::Answered);
  const QString key = keys.takeFirst();
  findEntry(context, service, key, [context, service, keys, unknown, done](Entry entry) {
    if (entry == Entry::Hidden) return done(SecretStore::Load::Unavailable);
    findEntries(context, service, keys, unknown || entry == Entry::Unknown, done);
  });
}
}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service)
    : _service(std::move(service)), _context(std::make_unique<QObject>()) {}

KeychainSecretStore::~KeychainSecretStore() = default;

void KeychainSecretStore::load(const QStringList& keys, LoadDone done) {
  loadNext(keys, {}, std::move(done));
}

// One key after the other: where the first read finds no store at all, the rest is not tried. Keys not
// found may be hidden by a lock: the store is asked whether their entries exist.
void KeychainSecretStore::loadNext(QStringList keys, Values values, LoadDone done, QStringList missing) {
  if (keys.isEmpty()) {
    if (missing.isEmpty()) return done(Load::Answered, std::move(values));
    findEntries(_context.get(), _service, missing, false, [values, done](Load result) {
      done(result, result == Load::Unavailable ? Values() : values);
    });
    return;
  }
  const QString key = keys.takeFirst();
  auto* job = new QKeychain::ReadPasswordJob(_service);
  job->setInsecureFallback(false);  // never the plain-text settings file
  job->setKey(key);
  QObject::connect(job, &QKeychain::Job::finished, _context.get(),
                   [this, job, key, keys, values, done, missing](QKeychain::Job*) mutable {
                     switch (job->error()) {
                       case QKeychain::NoError:
                         values.insert(key, job->textData());
                         break;
                       case QKeychain::EntryNotFound:
                         missing.append(key);
                         break;
                       case QKeychain::NoBackendAvailable:
                       case QKeychain::NotImplemented:
                         done(Load::NoStore, {});
                         return;
                       default:
                         done(noStoreAt(*job) ? Load::NoStore : Load::Unavailable, {});
                         return;
                     }
                     loadNext(std::move(keys), std::move(values), std::move(done), std::move(missing));
                   });
  job->start();
}

void KeychainSecretStore::write(const QString& key, const QString& value, Done done) {
  auto* job = new QKeychain::WritePasswordJob(_service);
  job->setInsecureFallback(false);
  job->setKey(key);
  job->setTextData(value);
  QObject::connect(job, &QKeychain::Job::finished, _context.get(), [job, done](QKeychain::Job*) {
    if (done) done(job->error() == QKeychain::NoError);
  });
  job->start();
}

void KeychainSecretStore::remove(const QString& key, Done done) {
  auto* job = new QKeychain::DeletePasswordJob(_service);
  job->setInsecureFallback(false);
  job->setKey(key);
  QObject::connect(job, &QKeychain::Job::finished, _context.get(), [job, done](QKeychain::Job*) {
    if (done) done(job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound);
  });
  job->start();
}

// ---------------------------------------------------------------------------------------------------------
// FileSecretStore

namespace {

// The folder, made when missing, entered by its owner only.
bool makeOwnerOnlyFolder(const QString& folder) {
  if (!QDir().mkpath(folder)) return false;
  return ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

// The secrets of the file, and why it could not be read (empty when it was, or is missing). The reason
// never quotes the content: the parser's message would.
struct SecretFile {
  SecretStore::Values values;
  QString unreadable;
};

// Missing or unreadable file: no secrets.
SecretFile readSecretFile(const QString& path) {
  SecretFile read;
  const QFileInfo info(path);
  if (!info.exists()) return read;
  if (info.isDir()) {
    read.unreadable = QStringLiteral("a folder is in its place");
    return read;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    read.unreadable = QStringLiteral("it cannot be opened: %1").arg(file.errorString());
    return read;
  }
  const QByteArray text = file.readAll();
  if (text.trimmed().isEmpty()) {
    read.unreadable = QStringLiteral("it is empty");
    return read;
  }
  Json json;
  try {
    json = parseJsonText(std::string_view(text.constData(), size_t(text.size())));
  } catch (const JsonReadError&) {
    read.unreadable = QStringLiteral("it is not JSON");
    return read;
  }
  if (!json.is_object()) {
    read.unreadable = QStringLiteral("it holds no JSON object");
    return read;
  }
  for (const auto& [key, value] : json.items()) {
    if (value.is_string())
      read.values.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
  }
  return read;
}

// On the UI thread, where the log is written from.
void logUnreadable(const QString& path, const QString& reason, const char* consequence) {
  LoggerUtil::instance().e(QStringLiteral("the owner-only secrets file %1 cannot be read (%2); %3")
                               .arg(path, reason, QLatin1String(consequence)));
}

// Replaces the file in one step, through a new file that is 0600 from its creation: the secrets are never
// readable by others, not even for a moment, and a crash leaves either the old or the new content.
bool writeSecretFile(const QString& path, const SecretStore::Values& values) {
  Json json = Json::object();
  for (auto it = values.begin(); it != values.end(); ++it)
    json[it.key().toStdString()] = it.value().toStdString();
  const QByteArray data = QByteArray::fromStdString(json.dump());

  if (!makeOwnerOnlyFolder(QFileInfo(path).absolutePath())) return false;
  const QByteArray native = QFile::encodeName(path);
  return replaceFile(native, native + ".XXXXXX", data);
}

}  // namespace

FileSecretStore::FileSecretStore(QString path)
    : _path(std::move(path)),
      _context(std::make_unique<QObject>()),
      _queue(std::make_unique<SerialQueue>()) {}

FileSecretStore::~FileSecretStore() {
  _queue.reset();  // finish pending writes before the context (their callback target) goes
}

void FileSecretStore::removeLeftovers() {
  _queue->post([path = _path] {
    const QFileInfo info(path);
    makeOwnerOnlyFolder(info.absolutePath());
    // The temporary names of replaceFile: the file's name, a dot and six characters.
    const QString pattern = info.fileName() + QStringLiteral(".??????");
    for (const QFileInfo& left :
         QDir(info.absolutePath()).entryInfoList({pattern}, QDir::Files | QDir::Hidden))
      QFile::remove(left.absoluteFilePath());
  });
}

void FileSecretStore::load(const QStringList& keys, LoadDone done) {
  QObject* context = _context.get();
  _queue->post([path = _path, keys, done, context] {
    const SecretFile all = readSecretFile(path);
    Values values;
    for (const QString& key : keys) {
      if (all.values.contains(key)) values.insert(key, all.values.value(key));
    }
    postTo(context, [done, values, path, reason = all.unreadable] {
      if (!reason.isEmpty()) logUnreadable(path, reason, "it is taken as holding no secrets");
      done(Load::Answered, values);
    });
  });
}

void FileSecretStore::write(const QString& key, const QString& value, Done done) {
  change([key, value](Values& values) { values.insert(key, value); }, std::move(done));
}

void FileSecretStore::remove(const QString& key, Done done) {
  change([key](Values& values) { values.remove(key); }, std::move(done));
}

void FileSecretStore::change(std::function<void(Values&)> edit, Done done) {
  QObject* context = _context.get();
  _queue->post([path = _path, edit, done, context] {
    const SecretFile read = readSecretFile(path);
    Values values = read.values;
    edit(values);
    // Nothing to change (e.g. removing from a store that never held anything): leave the disk alone.
    const bool unchanged = values == read.values;
    const bool ok = unchanged || writeSecretFile(path, values);
    postTo(context, [done, ok, unchanged, path, reason = read.unreadable] {
      if (!reason.isEmpty())
        logUnreadable(path, reason,
                      unchanged ? "it is left as it is"
                      : ok      ? "it is replaced by the change"
                                : "the change could not replace it");
      if (done) done(ok);
    });
  });
}
