#pragma once
// One-shot UDP latency probe of a node's ping port, shared by the app's node choice and the helper
// daemon's speed test. Asynchronous: every outcome is delivered on the event loop of the thread that
// started the probe (that thread must run one); nothing blocks, and any number of probes may run at once.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace ipc {

// The probe datagram: "STF" and version 1.
inline const QByteArray kUdpProbeDatagram = QByteArrayLiteral("\x53\x54\x46\x01");
inline constexpr int kUdpProbeTimeoutMs = 500;

struct UdpProbeAnswer {
  // Wall-clock milliseconds from the send to the arrival of the first answer, as the system stamped it on
  // arrival: how busy the event loop was before it read the answer does not count.
  qint64 mill = 0;
  // The node's state: byte 4 of an answer that is exactly 5 bytes long; empty for any other length.
  std::optional<quint8> state;
};

// Receives the first answer, or nothing when the node stayed silent for the time-out, the socket failed
// or was closed, the datagram could not be sent, or the socket could not be bound.
using UdpProbeDone = std::function<void(std::optional<UdpProbeAnswer>)>;

// Sends one probe datagram from a fresh socket bound to the wildcard address of `address`'s family (IPv4,
// or IPv6 only) on a system-chosen port to `address`:`port` (never as a broadcast: the socket may not send
// one), and calls `done` exactly
// once, always from the event loop (never inside this call). The socket is closed on every path. With a
// `context`, the probe ends at once when the context is destroyed before the outcome: its socket is closed
// and `done` is dropped.
void sendUdpProbe(const QHostAddress& address, quint16 port, UdpProbeDone done,
                  int timeoutMs = kUdpProbeTimeoutMs, QObject* context = nullptr);

// Three probes one after another (each awaited); delivers the answer with the lowest latency (the
// earliest of equal ones), or nothing when none of the three was answered.
void sendUdpProbeBestOfThree(const QHostAddress& address, quint16 port, UdpProbeDone done,
                             int timeoutMs = kUdpProbeTimeoutMs, QObject* context = nullptr);

}  // namespace ipc
