#pragma once
// Shared pieces of the node-list tests: a fake of the host's side of the method channel
// "mac_native_plugin" with scripted process codes and speed-test answers, the window that hosts dialogs
// and the overlay, records and an event recorder.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <ostream>

#include "core/common/event_bus.h"
#include "core/common/open_connect_manager.h"
#include "core/model/account_entities.h"
#include "core/model/area_entities.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/sp_util.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "ui/toolkit/dialogs.h"

inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace nodes_test {

struct DaemonCall {
  QString method;
  QVariant arguments;
  qint64 atMs;
};

// Answers the App's channel calls. "queryProcessCode" takes the next scripted code, or `state` when the
// script is empty; "stop" sets `state` to 0 and "buildProxy" to `stateAfterBuild`. "doping" answers with
// what `onPing` returns for the request text (null: no answer), after `pingDelayMs`.
class FakeDaemon {
 public:
  FakeDaemon() : _channel(engine::Engine::instance().messenger(), OpenConnectManager::channelName) {
    _clock.start();
    _channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResponder responder) {
          calls.append({call.method, call.arguments, _clock.elapsed()});
          if (call.method == QLatin1String("queryProcessCode")) {
            int code = state;
            if (!scripted.empty()) {
              code = scripted.front();
              scripted.pop_front();
            }
            return responder.success(code);
          }
          if (call.method == QLatin1String("doping")) {
            const QVariant answer = onPing(call.arguments.toMap().value(QStringLiteral("model")).toString());
            if (pingDelayMs <= 0) return responder.success(answer);
            QTimer::singleShot(pingDelayMs, &_context,
                               [responder, answer]() mutable { responder.success(answer); });
            return;
          }
          if (call.method == QLatin1String("stop")) state = 0;
          if (call.method == QLatin1String("buildProxy")) state = stateAfterBuild;
          if (call.method == QLatin1String("start")) return responder.success(0);
          responder.success();
        },
        &_context);
  }
  ~FakeDaemon() { _channel.setMethodCallHandler({}, &_context); }

  QList<DaemonCall> callsOf(const QString& method) const {
    QList<DaemonCall> out;
    for (const auto& c : calls)
      if (c.method == method) out.append(c);
    return out;
  }
  int count(const QString& method) const { return int(callsOf(method).size()); }
  QStringList methods() const {
    QStringList out;
    for (const auto& c : calls) out.append(c.method);
    return out;
  }

  int state = 2;
  int stateAfterBuild = 2;
  std::deque<int> scripted;
  std::function<QVariant(const QString&)> onPing = [](const QString&) { return QVariant(); };
  int pingDelayMs = 0;
  QList<DaemonCall> calls;

 private:
  engine::MethodChannel _channel;
  QObject _context;
  QElapsedTimer _clock;
};

// Opens the local settings of the test's own HOME once.
inline void openSettings() {
  if (SpUtil::instance().isOpen()) return;
  SpUtil::instance().init();
  if (!QTest::qWaitFor([] { return SpUtil::instance().isOpen(); }, 10000)) qFatal("settings did not open");
}

// The window above which dialogs and the overlay open, shared by all tests of a binary.
inline QWidget& hostWindow() {
  static QWidget* host = [] {
    auto* w = new QWidget;
    w->resize(622, 580);
    w->show();
    Dialogs::setHost(w);
    LoadingOverlay::install(w);
    return w;
  }();
  return *host;
}

inline void closeAllDialogs() {
  for (DialogRoute* d : Dialogs::openDialogs()) d->close({});
  QCoreApplication::processEvents();
}

// "title|message" of the open alert dialogs, oldest first.
inline QStringList openAlerts() {
  QStringList out;
  for (DialogRoute* d : Dialogs::openDialogs()) {
    auto* title = d->findChild<QLabel*>(QStringLiteral("alertTitle"));
    auto* message = d->findChild<QLabel*>(QStringLiteral("alertMessage"));
    out.append((title ? title->text() : QString()) + QLatin1Char('|') +
               (message ? message->text() : QString()));
  }
  return out;
}

inline NodeInfoEntity node(qint64 id, const QString& name, const QString& ip, qint64 nodeType = 0) {
  NodeInfoEntity n;
  n.nodeId = id;
  n.nodeName = name;
  n.nodeIP = ip;
  n.nodePort = 20000 + id;
  n.pingPort = 30000 + id;
  n.nodeType = nodeType;
  return n;
}

inline AreaInfoEntity area(qint64 id, const std::optional<QString>& name,
                           const QList<NodeInfoEntity>& nodes) {
  AreaInfoEntity a;
  a.areaId = id;
  a.areaName = name;
  a.areaIconUrl = QString();
  a.nodes = nodes;
  return a;
}

inline UserInfoEntity user(qint64 vipLevel) {
  UserInfoEntity u;
  u.userId = 7;
  u.userName = QStringLiteral("alice@example.com");
  u.vipLevel = vipLevel;
  u.isGuest = 0;
  return u;
}

// Records every emission of one event name while alive.
class EventRecorder {
 public:
  explicit EventRecorder(QString name) : _name(std::move(name)) {
    _listener = eventBus.on(_name, [this](const std::any& a) { arguments.append(a); });
  }
  ~EventRecorder() { eventBus.off(_name, _listener); }
  int count() const { return int(arguments.size()); }
  QList<std::any> arguments;

 private:
  QString _name;
  EventBus::Listener _listener;
};

inline QList<qint64> idsOf(const std::optional<QList<NodeInfoEntity>>& nodes) {
  QList<qint64> out;
  if (nodes)
    for (const auto& n : *nodes) out.append(n.nodeId.value_or(0));
  return out;
}

}  // namespace nodes_test
