#pragma once
// The helper daemon's service: listens on its Unix domain socket, accepts only root, itself and the user
// allowed at installation, and answers the daemon protocol's calls.

#include <QList>
#include <QObject>
#include <QString>

#include <sys/types.h>
#include <optional>

#include "ipc/udp_probe.h"

class QLocalServer;

namespace helperd {

class ClientLink;
class ProxySession;

// The version this daemon reports; the host reinstalls any daemon whose version sorts before "1.4".
inline constexpr char kHelperVersion[] = "1.4";

struct DaemonOptions {
  QString socketPath;
  // The user allowed besides root and the daemon's own user; the socket file is handed to this user.
  std::optional<uid_t> allowedUid;
  // Accept the test operation that forces a process code.
  bool testHooks = false;
  // Bound of one connection attempt to a node.
  int connectTimeoutMs = 10000;
  int probeTimeoutMs = ipc::kUdpProbeTimeoutMs;
};

// Reads the allowed user's uid from the file written at installation; no value when missing or unreadable.
std::optional<uid_t> readAllowedUid(const QString& path);

class DaemonServer : public QObject {
  Q_OBJECT

 public:
  explicit DaemonServer(DaemonOptions options, QObject* parent = nullptr);
  ~DaemonServer() override;

  // Starts listening; false with a description in `error` when the socket cannot be set up (another
  // daemon already serving the path counts as a failure).
  bool listen(QString* error);
  void close();

  const DaemonOptions& options() const { return _options; }
  ProxySession& session() { return *_session; }
  int clientCount() const { return int(_links.size()); }

 private:
  void onNewConnection();
  bool peerAllowed(uid_t uid) const;
  void handleCall(ClientLink* link, const QByteArray& payload);
  void broadcastLog(const QString& line);

  DaemonOptions _options;
  QLocalServer* _server = nullptr;
  ProxySession* _session = nullptr;
  QList<ClientLink*> _links;
};

}  // namespace helperd
