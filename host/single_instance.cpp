#include "host/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace host {

namespace {
constexpr char kReopen[] = "reopen\n";
}

SingleInstance::SingleInstance(QString socketPath) : _socketPath(std::move(socketPath)) {}

namespace {

// Whether `path` is a folder (not a link) of this user that no one else may enter.
bool privateFolder(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

QString SingleInstance::defaultSocketPath() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (!dir.isEmpty() && privateFolder(dir))
    return QDir(dir).filePath(QStringLiteral("zarvo_desktop-%1.sock").arg(::getuid()));
  // No usable runtime folder: a folder of this user's own in the temporary folder, never a shared name
  // there, where another user could listen first and make every start quit.
  const QString own = QDir::temp().filePath(QStringLiteral("zarvo_desktop-%1").arg(::getuid()));
  ::mkdir(QFile::encodeName(own).constData(), 0700);
  if (privateFolder(own)) return QDir(own).filePath(QStringLiteral("instance.sock"));
  qWarning("host: %s is not a private folder of this user; starting without the single-instance check",
           qPrintable(own));
  return QString();
}

bool SingleInstance::notifyRunningInstance(int timeoutMs) {
  if (_socketPath.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(_socketPath);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kReopen);
  const bool sent = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  return sent;
}

bool SingleInstance::listen() {
  if (_server) return true;
  if (_socketPath.isEmpty()) return false;
  _server = new QLocalServer(this);
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a crashed instance would block listen(); nobody answered on it (checked by
  // notifyRunningInstance), so it is stale.
  QLocalServer::removeServer(_socketPath);
  if (!_server->listen(_socketPath)) {
    qWarning("host: single-instance socket %s: %s", qPrintable(_socketPath),
             qPrintable(_server->errorString()));
    delete _server;
    _server = nullptr;
    return false;
  }
  connect(_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = _server->nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      connect(client, &QLocalSocket::readyRead, this, [this, client] {
        if (client->readAll().contains("reopen")) emit reopenRequested();
        client->disconnectFromServer();
      });
    }
  });
  return true;
}

}  // namespace host
