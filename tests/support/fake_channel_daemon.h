#pragma once
// A fake of the host's side of the method channel "mac_native_plugin" that keeps a tiny daemon state.
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <limits>

#include "core/common/open_connect_manager.h"
#include "engine/engine.h"
#include "engine/method_channel.h"

namespace test_support {

struct DaemonCall {
  QString method;
  QVariant arguments;
  qint64 atMs;
};

// Answers the App's channel calls like the host would with a daemon behind it. "queryProcessCode" takes
// the next scripted code, or `state` when the script is empty, and answers it `queryDelayMs` later (the host
// asks the daemon at once and its answer travels back late); `noAnswer` answers null, as the host does once
// it has lost the daemon. "buildProxy" sets `state` to what `onBuild` says for the node (2 by default: up),
// "stop" sets 0; "start" answers `startAnswer`. "doping" answers with what `onPing` returns for the request
// text (null: no answer), after `pingDelayMs`.
class FakeDaemon {
 public:
  explicit FakeDaemon(qint64 initialState = 0)
      : state(initialState),
        _channel(engine::Engine::instance().messenger(), OpenConnectManager::channelName) {
    _clock.start();
    _channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResponder responder) {
          calls.append({call.method, call.arguments, _clock.elapsed()});
          if (call.method == QLatin1String("queryProcessCode")) {
            qint64 code = state;
            if (!scripted.empty()) {
              code = scripted.front();
              scripted.pop_front();
            }
            if (onQuery) onQuery(code);
            const QVariant answer = code == noAnswer ? QVariant() : integer(code);
            if (queryDelayMs <= 0) return responder.success(answer);
            QTimer::singleShot(queryDelayMs, &_context,
                               [responder, answer]() mutable { responder.success(answer); });
            return;
          }
          if (call.method == QLatin1String("doping")) {
            const QVariant answer = onPing(call.arguments.toMap().value(QStringLiteral("model")).toString());
            if (pingDelayMs <= 0) return responder.success(answer);
            QTimer::singleShot(pingDelayMs, &_context,
                               [responder, answer]() mutable { responder.success(answer); });
            return;
          }
          if (call.method == QLatin1String("buildProxy")) state = onBuild(call.arguments.toMap());
          if (call.method == QLatin1String("stop")) state = 0;
          if (call.method == QLatin1String("start")) return responder.success(startAnswer);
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
  // An integer answer the way the host sends it: int32 when it fits, int64 otherwise.
  static QVariant integer(qint64 value) {
    if (value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max())
      return QVariant(int(value));
    return QVariant(qlonglong(value));
  }
  int count(const QString& method) const { return int(callsOf(method).size()); }
  QStringList methods() const {
    QStringList out;
    for (const auto& c : calls) out.append(c.method);
    return out;
  }
  // The "proxy" argument of every "buildProxy", in order.
  QStringList builtProxies() const {
    QStringList out;
    for (const auto& c : callsOf(QStringLiteral("buildProxy")))
      out.append(c.arguments.toMap().value(QStringLiteral("proxy")).toString());
    return out;
  }

  // A process code that the host answers with null.
  static constexpr qint64 noAnswer = std::numeric_limits<qint64>::min();

  // The host passes a daemon's integer on as int32 when it fits, else as int64 (see integer()).
  qint64 state = 0;
  std::deque<qint64> scripted;
  QVariant startAnswer = 0;
  std::function<qint64(const QVariantMap&)> onBuild = [](const QVariantMap&) { return 2; };
  std::function<QVariant(const QString&)> onPing = [](const QString&) { return QVariant(); };
  int pingDelayMs = 0;
  int queryDelayMs = 0;
  // Called with the code of each "queryProcessCode" as it arrives, before it is answered.
  std::function<void(qint64)> onQuery;
  QList<DaemonCall> calls;

 private:
  engine::MethodChannel _channel;
  QObject _context;
  QElapsedTimer _clock;
};

}  // namespace test_support
