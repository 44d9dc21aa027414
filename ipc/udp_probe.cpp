#include "ipc/udp_probe.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>

#include <sys/socket.h>
#include <sys/uio.h>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

namespace ipc {
namespace {

qint64 realtimeNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One probe in flight. Owns its socket and time-out; deletes itself once the outcome is delivered.
class ProbeRun : public QObject {
 public:
  ProbeRun(UdpProbeDone done, QObject* context)
      : _done(std::move(done)), _context(context), _hasContext(context != nullptr) {
    // Nobody waits for the outcome any more: free the socket now rather than at the time-out.
    if (context) connect(context, &QObject::destroyed, this, [this] { stop(); });
  }

  void start(const QHostAddress& address, quint16 port, int timeoutMs) {
    _inSetup = true;
    _socket = new QUdpSocket(this);
    // Direct, never through an application proxy; this also skips the proxy look-up, which costs a read of
    // the services database on every bind.
    _socket->setProxy(QNetworkProxy::NoProxy);
    // Outcomes other than the answer: any socket error or the socket closing ends the probe silently.
    connect(_socket, &QUdpSocket::errorOccurred, this, [this] { finish(std::nullopt); });
    connect(_socket, &QUdpSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
      if (s == QAbstractSocket::UnconnectedState) finish(std::nullopt);
    });
    connect(_socket, &QUdpSocket::readyRead, this, [this] { onReadyRead(); });

    // A socket of the target's own family: an IPv6 one takes IPv6 only, so an IPv4 address written as an
    // IPv6 one goes out on neither. A socket that cannot be bound counts as a silent node rather than a
    // failure of the caller.
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (!_socket->bind(v6 ? QHostAddress(QHostAddress::AnyIPv6) : QHostAddress(QHostAddress::AnyIPv4), 0)) {
      finish(std::nullopt);
      _inSetup = false;
      return;
    }
    const int fd = int(_socket->socketDescriptor());
    // The system stamps each datagram as it arrives, so the latency is the network's and not the time
    // this event loop took to come round to it.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    // One host only: a broadcast address (one of the network's, which no text check can know) is refused
    // by the system rather than sent to every host of it.
    const int off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &off, sizeof(off));
    _sendTimeNs = realtimeNs();
    const qint64 written = _socket->writeDatagram(kUdpProbeDatagram, address, port);
    if (written <= 0) {
      // Nothing was written (for example to an IPv4 address written as an IPv6 one): silent, socket closed.
      finish(std::nullopt);
      _inSetup = false;
      return;
    }
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, [this] { finish(std::nullopt); });
    _timer.start(timeoutMs);
    _inSetup = false;
  }

 private:
  void onReadyRead() {
    // Only a real datagram is an answer; a wake-up without one (a reported error) is not.
    if (_finished || !_socket->hasPendingDatagrams()) return;
    // Read here rather than through the socket, which gives no arrival time.
    char data[8];
    iovec part{data, sizeof(data)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t size = ::recvmsg(int(_socket->socketDescriptor()), &message, MSG_DONTWAIT | MSG_TRUNC);
    if (size < 0) {
      finish(std::nullopt);
      return;
    }
    qint64 arrivedNs = realtimeNs();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
        arrivedNs = qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
      }
    UdpProbeAnswer answer;
    answer.mill = std::max<qint64>(0, (arrivedNs - _sendTimeNs) / 1000000);
    // MSG_TRUNC: the datagram's whole length, however little of it was read.
    if (size == 5) answer.state = static_cast<quint8>(data[4]);
    finish(answer);
  }

  void finish(std::optional<UdpProbeAnswer> outcome) {
    if (_finished) return;
    _finished = true;
    _timer.stop();
    _socket->close();
    if (_inSetup) {
      // Failures found while starting are still reported from the event loop, never inside the call.
      QMetaObject::invokeMethod(
          this, [this, outcome] { deliver(outcome); }, Qt::QueuedConnection);
    } else {
      deliver(outcome);
    }
  }

  // Ends the probe without an outcome.
  void stop() {
    if (_finished) return;
    _finished = true;
    _timer.stop();
    if (_socket) _socket->close();
    _done = nullptr;
    deleteLater();
  }

  void deliver(const std::optional<UdpProbeAnswer>& outcome) {
    deleteLater();
    UdpProbeDone done = std::move(_done);
    if (_hasContext && !_context) return;
    if (done) done(outcome);
  }

  UdpProbeDone _done;
  QPointer<QObject> _context;
  bool _hasContext = false;
  QUdpSocket* _socket = nullptr;
  QTimer _timer;
  // Wall-clock nanoseconds, the clock of the arrival stamps.
  qint64 _sendTimeNs = 0;
  bool _finished = false;
  bool _inSetup = false;
};

struct BestOfThree {
  QHostAddress address;
  quint16 port = 0;
  int timeoutMs = kUdpProbeTimeoutMs;
  QPointer<QObject> context;
  bool hasContext = false;
  UdpProbeDone done;
  int sent = 0;
  std::optional<UdpProbeAnswer> best;
};

void runNext(const std::shared_ptr<BestOfThree>& run) {
  if (run->sent == 3 || (run->hasContext && !run->context)) {
    if (run->hasContext && !run->context) return;
    if (run->done) run->done(run->best);
    return;
  }
  ++run->sent;
  sendUdpProbe(
      run->address, run->port,
      [run](std::optional<UdpProbeAnswer> answer) {
        if (answer && (!run->best || answer->mill < run->best->mill)) run->best = answer;
        runNext(run);
      },
      run->timeoutMs, run->context);
}

}  // namespace

void sendUdpProbe(const QHostAddress& address, quint16 port, UdpProbeDone done, int timeoutMs,
                  QObject* context) {
  auto* run = new ProbeRun(std::move(done), context);
  run->start(address, port, timeoutMs);
}

void sendUdpProbeBestOfThree(const QHostAddress& address, quint16 port, UdpProbeDone done, int timeoutMs,
                             QObject* context) {
  auto run = std::make_shared<BestOfThree>();
  run->address = address;
  run->port = port;
  run->timeoutMs = timeoutMs;
  run->context = context;
  run->hasContext = context != nullptr;
  run->done = std::move(done);
  runNext(run);
}

}  // namespace ipc
