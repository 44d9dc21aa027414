#pragma once
// SIGTERM and SIGINT (and others a program names) as an event: the handler only writes a byte to a socket
// pair (all a signal handler may safely do), and the event loop of the calling thread runs the reaction.
// Used by the client and the helper daemon alike; one reaction per process.
#include <QObject>
#include <csignal>
#include <functional>
#include <initializer_list>

namespace ipc {

// From now on `signalNumbers` run `reaction` on the event loop of `context`'s thread (once per burst of
// signals). `who` names the program in the message when the socket pair cannot be made.
void routeTerminationSignals(QObject* context, std::function<void()> reaction, const char* who,
                             std::initializer_list<int> signalNumbers = {SIGTERM, SIGINT});

}  // namespace ipc
