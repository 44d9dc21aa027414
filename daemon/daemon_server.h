#pragma once
// The helper daemon's service: listens on its Unix domain socket, accepts only root, itself and the users
// allowed at installation, and answers the daemon protocol's calls.

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/types.h>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "daemon/line_pace.h"
#include "daemon/proxy_session.h"
#include "ipc/daemon_protocol.h"
#include "ipc/udp_probe.h"

namespace helperd {

class ClientLink;
class ProbePool;
class ConnectionLog;
class UnixListener;

// The version this daemon reports; the host reinstalls any daemon whose version sorts before "1.4".
inline constexpr char kHelperVersion[] = "1.4";

// Bounds of what the daemon holds at once, at a generous descriptor limit. Each connection and each
// running probe holds one descriptor. Each user served gets an equal share of the connections, so no user
// can take the room of another, and at least one: with more users than connections to share, the total
// grows to one each.
inline constexpr int kMaxClients = 64;
// Probes in flight, or the slots kept for each user (probe_pool.h) times the users when that is more.
inline constexpr int kMaxProbesInFlight = 256;
// What one user's speed tests may hold at once: each list, counted at the larger of what it holds while it
// runs and what its answer may take as written (ping_runner.h), from the call until the client has taken
// the answer. All users together hold at most kMaxPingBytesAllUsers: beyond 32 users each gets an equal
// share of it, so the daemon's memory stays bounded however many users it serves. Probes queued are
// bounded too, in the probe pool.
inline constexpr qint64 kMaxPingBytesPerUser = 4 * 1024 * 1024;
inline constexpr qint64 kMaxPingBytesAllUsers = 128 * 1024 * 1024;
// Unsent output at which a connection is no longer read (nor sent speed-test answers) until its client
// takes what is waiting.
inline constexpr qint64 kOutputHoldBytes = 64 * 1024;
// Frames partly taken in by one user's connections together: one frame of the largest size and a few
// small ones. A connection whose next frame would go beyond it waits until the user's others are in.
inline constexpr qint64 kFrameBytesPerUser = 4 + qint64(ipc::kMaxFramePayload) + 64 * 1024;
// A connection that sends no call for this long while nothing is owed to it is closed; the host calls
// every second while it keeps a connection up, and opens a new one on its next command.
inline constexpr int kIdleTimeoutMs = 60000;
// Calls of one user that wait for their turn (its line operations, and the calls behind them of a
// connection its client has closed). While this many wait, none of the user's connections is read, so
// opening and closing connections cannot make the daemon keep more.
inline constexpr int kMaxQueuedCallsPerUser = 64;
// A frame, once begun, must be complete within this time.
inline constexpr int kFrameTimeoutMs = 10000;
// Descriptors kept for everything else: standard streams, the listener, the event loop's own, the node
// connection attempt, a connection accepted only to be closed.
inline constexpr int kReservedDescriptors = 32;
// Refused and dropped connections are logged once at the first, then at most once per user and kind per
// this interval, with their count: a user that connects, or sends a broken frame, in a loop cannot flood
// the log.
inline constexpr int kConnectionLogIntervalMs = 10000;

struct DaemonOptions {
  QString socketPath;
  // The users allowed besides root and the daemon's own user; the socket file lets exactly them in.
  std::set<uid_t> allowedUids;
  // Accept the test operation that forces a process code.
  bool testHooks = false;
  // Bound of one connection attempt to a node.
  int connectTimeoutMs = 10000;
  int probeTimeoutMs = ipc::kUdpProbeTimeoutMs;
  // Connections shared equally among the users served (each gets at least one all the same); one beyond
  // its user's share is closed as soon as it is accepted.
  int maxClients = kMaxClients;
  int idleTimeoutMs = kIdleTimeoutMs;
  int frameTimeoutMs = kFrameTimeoutMs;
  // UDP probes in flight across all clients' speed tests; more wait their turn.
  int maxProbes = kMaxProbesInFlight;
};

// The users the daemon serves: root, its own user and the allowed users.
std::set<uid_t> servedUsers(const std::set<uid_t>& allowedUids);
// Connections one user may hold at once, and all users together.
int clientsPerUser(const DaemonOptions& options);
int clientCapacity(const DaemonOptions& options);
// What one user's speed tests may hold at once.
qint64 pingBytesPerUser(const DaemonOptions& options);
// Sizes the connection and probe bounds to a descriptor limit (and the allowed users of `options`), so the
// daemon does not run out; only a limit too low for one connection per user can still be reached.
void fitToDescriptorLimit(DaemonOptions& options, quint64 descriptorLimit);

class DaemonServer : public QObject {
  Q_OBJECT

 public:
  explicit DaemonServer(DaemonOptions options, QObject* parent = nullptr);
  ~DaemonServer() override;

  // Starts listening; false with a description in `error` when the socket cannot be set up (another
  // daemon already serving the path counts as a failure).
  bool listen(QString* error);
  // Ends serving for good: every client is let go, no probe is sent any more and the socket file goes.
  void close();

  const DaemonOptions& options() const { return _options; }
  ProxySession& session() { return *_session; }
  int clientCount() const { return int(_links.size()); }
  // Connections one user may hold at once.
  int clientsPerUser() const { return _clientsPerUser; }
  const ProbePool& probes() const { return *_probes; }

 signals:
  // The listening socket failed for good; the daemon can no longer be reached.
  void listenerLost(const QString& reason);

 private:
  void onAccepted(int fd);
  bool peerAllowed(uid_t uid) const;
  int linksOf(uid_t uid) const;
  qint64 pingBytesOf(uid_t uid) const;
  // Queues a turn of the connection with its user's.
  void scheduleTurn(ClientLink* link);
  // One turn for each user that has a connection waiting, however many connections it has; the next
  // round waits for the event loop, so everything else is served in between.
  void serveRound();
  void postRound();
  // One turn of a connection: takes in at most one frame and handles it.
  void serveTurn(ClientLink* link);
  // The connection's frame is in, or the connection is gone: the user's waiting connections go on.
  void releaseFrame(ClientLink* link);
  void onOutputTaken(ClientLink* link);
  void forget(ClientLink* link);
  void onDeadline(ClientLink* link);
  void handleCall(ClientLink* link, ipc::Call&& call);

  // A call that changes the daemon's state (a line operation, the routing mode, the test hook), as it
  // waits in its user's queue: only what it needs to run, so what one waiting call holds is small.
  struct QueuedCall {
    ipc::Operation op = ipc::Operation::Stop;
    qint64 id = 0;
    // When it may run (monotonic milliseconds); 0: as soon as the calls before it have run.
    qint64 atMs = 0;
    // buildProxy's node, read when the call came.
    std::optional<NodeAddress> node;
    // buildProxy's and setSmartMode's routing mode, or the test hook's process code.
    int value = 0;
    // Where its reply goes; none once its connection is let go (the call still runs).
    ClientLink* link = nullptr;
  };
  static QueuedCall queuedCallOf(const ipc::Call& call, ClientLink* link);
  // Runs a call that changes the daemon's state; its reply, if it has one, goes to its connection.
  void runStateCall(const QueuedCall& call);
  // Books a line operation its turn among its user's, or queues another call that changes the state
  // behind its connection's waiting ones; it runs at once when its turn has come.
  void queueCall(ClientLink* link, const ipc::Call& call);
  // Runs every queued call whose turn has come, in their order, and sets the timer for the next.
  void runDueCalls();
  // The user's connections that waited for room go on.
  void wakeWaiting(uid_t uid);
  // The client closed the connection: what it sent before is taken in, then the connection is let go.
  void onClosed(ClientLink* link);
  // Takes in the calls a client sent before closing its connection (those that change the daemon's
  // state; the others would be answered to nobody), as far as its user's queue leaves room; true once
  // nothing more can come.
  bool takeInRest(ClientLink* link);
  void release(ClientLink* link);
  // Lets go of the user's connections whose clients have closed them, before the event loop tells.
  void dropHungUp(uid_t uid);
  void broadcastLog(const QString& line);

  DaemonOptions _options;
  int _clientsPerUser = 1;
  qint64 _pingBytesPerUser = kMaxPingBytesPerUser;
  ConnectionLog* _connectionLog = nullptr;
  UnixListener* _listener = nullptr;
  ProxySession* _session = nullptr;
  ProbePool* _probes = nullptr;
  QList<ClientLink*> _links;
  struct UserTurns {
    // Connections waiting for a turn, in turn.
    std::deque<ClientLink*> ready;
    // Bytes of the frames its connections are taking in.
    qint64 frameBytes = 0;
    // Connections whose next frame waits for room in frameBytes.
    std::vector<ClientLink*> waiting;
    // Turns of its line operations.
    LinePace pace;
    // Its calls waiting for their turn, in their order (kMaxQueuedCallsPerUser at most).
    std::deque<QueuedCall> queued;
  };
  std::map<uid_t, UserTurns> _users;
  bool _roundPosted = false;
  // Runs the queued calls when the first one's turn comes.
  QTimer* _paceTimer = nullptr;
  bool _runningDue = false;
};

}  // namespace helperd
