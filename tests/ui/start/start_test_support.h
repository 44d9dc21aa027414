#pragma once
// Shared pieces of the start-up tests: a recording stand-in for the host's side of the method channel
// "mac_native_plugin", fakes of platform services published in the engine's registry, and the local
// settings of the test's own HOME.
#include <QList>
#include <QObject>
#include <QString>
#include <QTest>
#include <QVariant>
#include <functional>
#include <ostream>

#include "core/common/open_connect_manager.h"
#include "core/utils/sp_util.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/platform_services.h"
#include "support/published.h"

inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QVariant& value, std::ostream* os) {
  *os << value.typeName() << '(' << value.toString().toStdString() << ')';
}

namespace start_test {

struct ChannelCall {
  QString method;
  QVariant arguments;
};

// Records every call the App makes on the channel and answers through `answer` (by default: success
// with no value, which is what the host gives for the calls without an answer).
class FakeChannelHost {
 public:
  using Answer = std::function<void(const engine::MethodCall&, const engine::MethodResponder&)>;

  FakeChannelHost() : _channel(engine::Engine::instance().messenger(), OpenConnectManager::channelName) {
    _channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResponder responder) {
          calls.append({call.method, call.arguments});
          if (answer) return answer(call, responder);
          responder.success();
        },
        &_context);
  }
  ~FakeChannelHost() { _channel.setMethodCallHandler({}, &_context); }

  QList<ChannelCall> callsOf(const QString& method) const {
    QList<ChannelCall> out;
    for (const auto& c : calls)
      if (c.method == method) out.append(c);
    return out;
  }
  QStringList methods() const {
    QStringList out;
    for (const auto& c : calls) out.append(c.method);
    return out;
  }

  // Answers "queryProcessCode" with `code` (an invalid QVariant answers null).
  void answerProcessCode(const QVariant& code) {
    answer = [code](const engine::MethodCall& call, const engine::MethodResponder& r) {
      if (call.method == QLatin1String("queryProcessCode")) return r.success(code);
      r.success();
    };
  }

  // Calls sent before this one have reached the handler once its answer is back (the messenger keeps
  // the order of one sender's messages).
  void fence() {
    bool back = false;
    OpenConnectManager::instance().getProcessCode([&](int) { back = true; },
                                                  [&](const ChannelError&) { back = true; });
    if (!QTest::qWaitFor([&] { return back; }, 5000)) qFatal("the channel did not answer");
    calls.removeLast();
  }

  QList<ChannelCall> calls;
  Answer answer;

 private:
  engine::MethodChannel _channel;
  QObject _context;
};

using test_support::Published;

class FakeDeviceInfo : public engine::DeviceInfoProvider {
 public:
  engine::DeviceInfo deviceInfo() const override { return info; }
  engine::DeviceInfo info;
};

class FakePaths : public engine::PathProvider {
 public:
  explicit FakePaths(QString appSupport) : appSupport(std::move(appSupport)) {}
  QString applicationSupportDirectory() const override { return appSupport; }
  QString cacheDirectory() const override { return appSupport + QStringLiteral("/cache"); }
  QString temporaryDirectory() const override { return appSupport + QStringLiteral("/tmp"); }
  QString appSupport;
};

// Opens the local settings of the test's own HOME once per binary.
inline void openSettings() {
  if (SpUtil::instance().isOpen()) return;
  SpUtil::instance().init();
  if (!QTest::qWaitFor([] { return SpUtil::instance().isOpen(); }, 10000)) qFatal("settings did not open");
}

// Forgets the account: token, user, password, base information and proxy mode.
inline void clearAccount() {
  auto& sp = SpUtil::instance();
  sp.remove(QStringLiteral("token"));
  sp.removeUserInfo();
  sp.removePassword();
  sp.remove(storeKey(StoreKeys::baseInfo));
  sp.remove(storeKey(StoreKeys::proxyMode));
}

}  // namespace start_test
