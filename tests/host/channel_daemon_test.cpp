// The channel handler with the real daemon client: against the helper daemon on a private socket, and
// against no daemon at all.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "daemon/daemon_server.h"
#include "daemon/proxy_session.h"
#include "engine/method_channel.h"
#include "support/host_daemon_stack.h"

using engine::MethodResult;

namespace {

class ChannelWithClient {
 public:
  explicit ChannelWithClient(const QString& socketPath)
      : stack(&messenger, socketPath), channel(&messenger, host::kNativeChannelName) {}

  MethodResult call(const QString& method, const QVariant& args = {}) {
    std::optional<MethodResult> result;
    channel.invokeMethod(method, args, [&](const MethodResult& r) { result = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000)) << method.toStdString();
    return result.value_or(MethodResult::error("test-timeout"));
  }

  engine::BinaryMessenger messenger;
  test_support::HostChannelStack stack;
  engine::MethodChannel channel;
};

}  // namespace

TEST(ChannelWithDaemon, SetProxyModeReachesTheDaemonAsAnInteger) {
  QTemporaryDir dir;
  helperd::DaemonOptions options;
  options.socketPath = dir.filePath("helper.sock");
  options.allowedUids = {::getuid()};
  helperd::DaemonServer daemon(options);
  QString error;
  ASSERT_TRUE(daemon.listen(&error)) << error.toStdString();

  ChannelWithClient host(options.socketPath);
  const MethodResult r = host.call("setProxyMode", QVariantMap{{"mode", QString("2")}});
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(r.value, QVariant(true));
  EXPECT_TRUE(QTest::qWaitFor([&] { return daemon.session().smartMode() == 2; }, 5000));

  // A waiting method comes back with the daemon's integer.
  const MethodResult code = host.call("queryProcessCode");
  ASSERT_TRUE(code.isSuccess());
  EXPECT_EQ(code.value, QVariant(int(helperd::kIdle)));
}

TEST(ChannelWithDaemon, WithoutADaemonWaitingMethodsAnswerNullAtOnce) {
  QTemporaryDir dir;
  ChannelWithClient host(dir.filePath("nobody-listens.sock"));
  QElapsedTimer timer;
  timer.start();
  for (const char* method : {"start", "queryProcessCode", "upBandwidth", "downBandwidth"}) {
    const MethodResult r = host.call(method);
    ASSERT_TRUE(r.isSuccess()) << method;
    EXPECT_FALSE(r.value.isValid()) << method;
  }
  const MethodResult ping = host.call("doping", QVariantMap{{"model", QString("[]")}, {"isProxy", 0}});
  ASSERT_TRUE(ping.isSuccess());
  EXPECT_FALSE(ping.value.isValid());
  for (const char* method : {"stop", "reconn", "checkDNS"})
    EXPECT_EQ(host.call(method).value, QVariant(true));
  EXPECT_EQ(host.call("setProxyMode", QVariantMap{{"mode", QString("2")}}).value, QVariant(true));
  // "At once": far below the reply time-out of any single wait.
  EXPECT_LT(timer.elapsed(), 2000);
}
