#include "host/connectivity_plugin.h"

#include <QMetaObject>
#include <QNetworkInformation>
#include <QtDebug>

namespace host {

namespace {

engine::Connectivity::State fromReachability(QNetworkInformation::Reachability r) {
  // Only a backend that knows the machine is offline says "none"; "unknown" must not block start-up.
  return r == QNetworkInformation::Reachability::Disconnected ? engine::Connectivity::State::None
                                                              : engine::Connectivity::State::Connected;
}

}  // namespace

ConnectivityPlugin::ConnectivityPlugin() = default;

void ConnectivityPlugin::loadBackend() {
  if (_loaded) return;
  _loaded = true;
  _hasBackend = QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend() ||
                QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
  if (!_hasBackend) {
    qInfo("host: no network-information backend; connectivity is reported as connected");
    return;
  }
  QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                   [this](QNetworkInformation::Reachability r) { report(fromReachability(r)); });
}

bool ConnectivityPlugin::hasBackend() {
  loadBackend();
  return _hasBackend;
}

engine::Connectivity::State ConnectivityPlugin::currentState() {
  loadBackend();
  if (auto* info = QNetworkInformation::instance(); _hasBackend && info) {
    return fromReachability(info->reachability());
  }
  return State::Connected;
}

int ConnectivityPlugin::subscribe(QObject* context, Listener listener) {
  loadBackend();
  const int id = _nextId++;
  _subscriptions.insert(id,
                        Subscription{QPointer<QObject>(context), context != nullptr, std::move(listener)});
  // The current state first, after the subscriber has stored its subscription.
  QMetaObject::invokeMethod(
      this, [this, id] { deliver(id, currentState()); }, Qt::QueuedConnection);
  return id;
}

void ConnectivityPlugin::unsubscribe(int id) {
  _subscriptions.remove(id);
}

void ConnectivityPlugin::report(State state) {
  const QList<int> ids = _subscriptions.keys();
  for (int id : ids) deliver(id, state);
}

void ConnectivityPlugin::deliver(int id, State state) {
  auto it = _subscriptions.find(id);
  if (it == _subscriptions.end()) return;
  if (it->bound && !it->context) {
    _subscriptions.erase(it);
    return;
  }
  Listener listener = it->listener;  // the listener may unsubscribe itself
  listener(state);
}

}  // namespace host
