#pragma once
// Fake nodes for latency-probe tests: UDP sockets on loopback (127.0.0.1 or ::1) served by a thread of
// their own, so the
// thread under test only does its own work. Each node answers every probe with its reply after its delay,
// or stays silent.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QNetworkInterface>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <optional>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_udp {

struct NodeSpec {
  // Delay before answering the n-th probe (the last entry repeats); a negative delay means no answer.
  std::vector<int> delaysMs{0};
  QByteArray reply = QByteArray("\x53\x54\x46\x01\x00", 5);
  // Answer each probe this many times (to check that only the first answer counts).
  int repeats = 1;
  // Any address of the loopback range, or ::1.
  QHostAddress bindAddress{QHostAddress::LocalHost};

  static NodeSpec silent() { return NodeSpec{{-1}, {}, 1, QHostAddress(QHostAddress::LocalHost)}; }
  static NodeSpec after(int delayMs, QByteArray reply = QByteArray("\x53\x54\x46\x01\x00", 5)) {
    return NodeSpec{{delayMs}, reply, 1, QHostAddress(QHostAddress::LocalHost)};
  }
  // The same node on `address`.
  NodeSpec on(const QHostAddress& address) const {
    NodeSpec spec = *this;
    spec.bindAddress = address;
    return spec;
  }
};

class UdpResponders : public QThread {
 public:
  explicit UdpResponders(std::vector<NodeSpec> specs) : _specs(std::move(specs)) {
    _ports.resize(_specs.size());
    _received.resize(_specs.size());
    start();
    _ready.acquire();
  }
  ~UdpResponders() override {
    quit();
    wait();
  }

  quint16 port(size_t i) const { return _ports.at(i); }
  size_t size() const { return _specs.size(); }
  QList<QByteArray> received(size_t i) const {
    QMutexLocker lock(&_mutex);
    return _received.at(i);
  }

 protected:
  void run() override {
    std::vector<QUdpSocket*> sockets;
    for (size_t i = 0; i < _specs.size(); ++i) {
      auto* s = new QUdpSocket;
      s->bind(_specs[i].bindAddress, 0);
      _ports[i] = s->localPort();
      QObject::connect(s, &QUdpSocket::readyRead, s, [this, s, i] { serve(s, i); });
      sockets.push_back(s);
    }
    _ready.release();
    exec();
    qDeleteAll(sockets);
  }

 private:
  void serve(QUdpSocket* s, size_t i) {
    while (s->hasPendingDatagrams()) {
      QHostAddress from;
      quint16 fromPort = 0;
      QByteArray data(int(s->pendingDatagramSize()), '\0');
      s->readDatagram(data.data(), data.size(), &from, &fromPort);
      size_t n;
      {
        QMutexLocker lock(&_mutex);
        n = _received[i].size();
        _received[i].push_back(data);
      }
      const NodeSpec& spec = _specs[i];
      const int delay = spec.delaysMs[std::min(n, spec.delaysMs.size() - 1)];
      if (delay < 0) continue;
      const QByteArray reply = spec.reply;
      const int repeats = spec.repeats;
      auto answer = [s, from, fromPort, reply, repeats] {
        for (int k = 0; k < repeats; ++k) s->writeDatagram(reply, from, fromPort);
      };
      if (delay == 0)
        answer();
      else
        QTimer::singleShot(delay, Qt::PreciseTimer, s, answer);
    }
  }

  std::vector<NodeSpec> _specs;
  std::vector<quint16> _ports;
  std::vector<QList<QByteArray>> _received;
  mutable QMutex _mutex;
  QSemaphore _ready;
};

// Runs the event loop until `done` holds or the time is up. Unlike QTest's waits it never sleeps between
// event batches, so an answer is handled the moment it arrives and measured latencies stay true.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;  // bounds each wait for events, so the deadline is seen
  wake.start(10);
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// A UDP port on every address of this host, IPv4 and IPv6, broadcasts and multicast groups it is in
// included: whatever a probe sends to it arrives here, so a test can tell that nothing was sent.
class AnyAddressCatcher {
 public:
  AnyAddressCatcher() {
    // One socket of both families.
    fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int off = 0;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    if (fd < 0 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0)
      return;
    socklen_t length = sizeof(any);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length) == 0) port = ntohs(any.sin6_port);
  }
  ~AnyAddressCatcher() {
    if (fd >= 0) ::close(fd);
  }
  AnyAddressCatcher(const AnyAddressCatcher&) = delete;
  AnyAddressCatcher& operator=(const AnyAddressCatcher&) = delete;

  bool ready() const { return port != 0; }
  // The datagrams that arrived since the last call.
  int received() {
    int count = 0;
    char byte;
    while (::recv(fd, &byte, 1, MSG_DONTWAIT) >= 0) ++count;
    return count;
  }

  int fd = -1;
  quint16 port = 0;
};

// The broadcast address of each network of this host, which no check of the text can tell from a host's.
inline QList<QHostAddress> networkBroadcasts() {
  QList<QHostAddress> broadcasts;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
    for (const QNetworkAddressEntry& entry : interface.addressEntries())
      if (!entry.broadcast().isNull()) broadcasts.append(entry.broadcast());
  return broadcasts;
}

}  // namespace testing_udp
