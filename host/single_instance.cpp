#include "host/single_instance.h"

#include <unistd.h>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace host {

namespace {
constexpr char kReopen[] = "reopen\n";
}

SingleInstance::SingleInstance(QString socketPath) : _socketPath(std::move(socketPath)) {}

QString SingleInstance::defaultSocketPath() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return QDir(dir).filePath(QStringLiteral("zarvo_desktop-%1.sock").arg(::getuid()));
}

bool SingleInstance::notifyRunningInstance(int timeoutMs) {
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
