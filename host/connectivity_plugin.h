#pragma once
// Network-connectivity changes from QNetworkInformation. Without any backend the state is reported as
// "connected" once per subscription, so that start-up is never stuck waiting for a network report. The
// backend is loaded at the first subscription or question, not with the plug-in: loading it (plug-ins,
// GLib, a bus connection) is work the window's first frame does not wait for.

#include <QHash>
#include <QPointer>

#include "engine/platform_services.h"

namespace host {

class ConnectivityPlugin : public engine::Connectivity {
 public:
  ConnectivityPlugin();

  int subscribe(QObject* context, Listener listener) override;
  void unsubscribe(int id) override;

  // The state now (Connected when no backend could be loaded or the backend does not know yet).
  State currentState();
  bool hasBackend();

  // Reports `state` to every subscriber (the backend's change signal lands here; tests call it too).
  void report(State state);

 private:
  struct Subscription {
    QPointer<QObject> context;
    bool bound = false;  // false: no context given, lives until unsubscribe()
    Listener listener;
  };
  void deliver(int id, State state);
  // Loads a backend once: the default one, else one that can tell reachability.
  void loadBackend();

  bool _loaded = false;
  bool _hasBackend = false;
  int _nextId = 1;
  QHash<int, Subscription> _subscriptions;
};

}  // namespace host
