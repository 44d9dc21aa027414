#pragma once
// Shared pieces of the home page tests: a fake of the host's side of the method channel
// "mac_native_plugin" that keeps a tiny daemon state, the window that hosts dialogs and the overlay, and
// the local settings opened once per test binary.
#include <QElapsedTimer>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QTest>
#include <QVariantMap>
#include <QWidget>
#include <deque>
#include <functional>
#include <ostream>

#include "core/api/request_client.h"
#include "core/common/open_connect_manager.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/sp_util.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "fakes/fake_service.h"
#include "ui/toolkit/dialogs.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QVariant& value, std::ostream* os) {
  *os << value.typeName() << '(' << value.toString().toStdString() << ')';
}

namespace home_test {

struct DaemonCall {
  QString method;
  QVariant arguments;
  qint64 atMs;
};

// Answers the App's channel calls like the host would with a daemon behind it. The process code follows a
// small state: "buildProxy" sets it to what `onBuild` says for the node (2 by default: up), "stop" sets 0.
// A scripted queue of codes, when not empty, answers the next queries instead.
class FakeDaemon {
 public:
  FakeDaemon() : _channel(engine::Engine::instance().messenger(), OpenConnectManager::channelName) {
    _clock.start();
    _channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResponder responder) {
          calls.append({call.method, call.arguments, _clock.elapsed()});
          if (call.method == QLatin1String("queryProcessCode")) {
            if (!scripted.empty()) {
              const int code = scripted.front();
              scripted.pop_front();
              return responder.success(code);
            }
            return responder.success(state);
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
  int count(const QString& method) const { return int(callsOf(method).size()); }
  // The "proxy" argument of every "buildProxy", in order.
  QStringList builtProxies() const {
    QStringList out;
    for (const auto& c : callsOf(QStringLiteral("buildProxy")))
      out.append(c.arguments.toMap().value(QStringLiteral("proxy")).toString());
    return out;
  }

  int state = 0;
  std::deque<int> scripted;
  QVariant startAnswer = 0;
  std::function<int(const QVariantMap&)> onBuild = [](const QVariantMap&) { return 2; };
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

// Points the HTTP client at the fake service.
inline void useFakeService(const FakeService& fake) {
  primaryBaseUrl = fake.baseUrl();
  backupBaseUrl = fake.baseUrl();
  RequestClient::instance().resetForTesting();
}

// The window above which dialogs and the overlay open, shared by all tests of a binary.
inline QWidget& hostWindow() {
  static QWidget* host = [] {
    auto* w = new QWidget;
    w->resize(760, 580);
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

// Title and message of the open alert dialogs, oldest first, as "title|message".
inline QStringList openAlerts() {
  QStringList out;
  for (DialogRoute* d : Dialogs::openDialogs()) {
    auto* title = d->findChild<QLabel*>(QStringLiteral("alertTitle"));
    auto* message = d->findChild<QLabel*>(QStringLiteral("alertMessage"));
    if (title || message)
      out.append((title ? title->text() : QString()) + QLatin1Char('|') +
                 (message ? message->text() : QString()));
  }
  return out;
}

}  // namespace home_test
