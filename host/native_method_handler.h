#pragma once
// The handler of the method channel "mac_native_plugin": thirteen methods, matched by exact name in a
// fixed order; any other name is not implemented.
//
// Threading: the handler runs on the host thread (HostThread), one call at a time in arrival order, and
// may block there while a daemon command waits for its reply (the daemon client bounds every wait).
// "doping" is handed to a worker pool and answered from there. "makeKeyAndOrderFront" only posts work to
// the GUI thread and answers at once. The messenger carries every answer back to the App's event loop.
//
// Broken arguments (no map, a missing key, a value of the wrong type, a text integer that fails the
// decimal rule or does not fit 32 bits) are not passed to the daemon: the call is answered with the
// error kBadArgument, whose message names the method and the key and whose details are
// {"method": name, "key": key}.

#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <functional>
#include <memory>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/daemon_commands.h"

namespace host {

inline constexpr const char* kNativeChannelName = "mac_native_plugin";
inline constexpr const char* kBadArgument = "bad-argument";

// Gives the shared daemon client, creating it on first use (from the host thread or a pool worker).
using DaemonProvider = std::function<DaemonCommands&()>;

class NativeMethodHandler {
 public:
  // `makeKeyAndOrderFront` must only post work to the GUI thread (it is called on the host thread).
  // "doping" runs on `pool`, by default a pool of the host's own that lets many probes wait at once.
  NativeMethodHandler(DaemonProvider daemon, std::function<void()> makeKeyAndOrderFront,
                      QThreadPool* pool = nullptr);

  void handleMethodCall(const engine::MethodCall& call, const engine::MethodResponder& responder) const;

  // The thirteen method names in dispatch order.
  static const QStringList& methodNames();

  // Creates the channel on `messenger` and installs `handler`, served on `context`'s thread.
  static void install(engine::BinaryMessenger* messenger, std::shared_ptr<const NativeMethodHandler> handler,
                      QObject* context);

 private:
  void doping(const engine::MethodCall& call, const engine::MethodResponder& responder) const;

  DaemonProvider _daemon;
  std::function<void()> _makeKeyAndOrderFront;
  QThreadPool* _pool;
};

}  // namespace host
