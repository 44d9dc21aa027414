#include "host/native_method_handler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "engine/method_channel.h"
#include "host/host_thread.h"

using engine::MethodChannel;
using engine::MethodResult;

namespace {

// Records every command with its arguments; replies are set per test. Thread-safe.
class FakeDaemon : public host::DaemonCommands {
 public:
  struct Command {
    QString name;
    QVariantList args;
    QThread* thread;
  };

  std::optional<qint64> integerReply;
  std::optional<QString> versionReply;
  // doping: reply = "pong:" + model; the first `pingBarrier` calls wait until that many are in flight.
  int pingBarrier = 0;
  bool pingAnswersNothing = false;
  int startDelayMs = 0;

  std::vector<Command> commands() {
    std::lock_guard lock(_mutex);
    return _commands;
  }

  std::optional<QString> getVersion() override { return record("getVersion", {}), versionReply; }
  void checkDNS() override { record("checkDNS", {}); }
  std::optional<qint64> buildProxy(const QString& proxy, const QString& name, const QString& pwd,
                                   const QString& logLevel, const QString& gameDomainPath,
                                   const QString& gameIpPath, const QString& videoDomainPath,
                                   const QString& videoIpPath, const QString& uniqueId, const QString& device,
                                   qint64 gfwIn, qint64 smartMode) override {
    record("buildProxy", {proxy, name, pwd, logLevel, gameDomainPath, gameIpPath, videoDomainPath,
                          videoIpPath, uniqueId, device, gfwIn, smartMode});
    return integerReply;
  }
  std::optional<qint64> start() override {
    record("start", {});
    if (startDelayMs) QThread::msleep(startDelayMs);
    return integerReply;
  }
  void stop() override { record("stop", {}); }
  void reconn() override { record("reconn", {}); }
  std::optional<qint64> queryProcessCode() override { return record("queryProcessCode", {}), integerReply; }
  void setSmartMode(qint64 mode) override { record("setSmartMode", {mode}); }
  std::optional<QString> doPing(const QString& model, qint64 isProxy) override {
    record("doPing", {model, isProxy});
    std::unique_lock lock(_mutex);
    ++_pingsInFlight;
    ++_pingsEntered;
    _maxPingsInFlight = std::max(_maxPingsInFlight, _pingsInFlight);
    _cv.notify_all();
    if (pingBarrier > 0) {
      // The calls must be waiting at once, or this never returns (bounded for safety).
      _cv.wait_for(lock, std::chrono::seconds(5), [&] { return _pingsEntered >= pingBarrier; });
    }
    --_pingsInFlight;
    if (pingAnswersNothing) return std::nullopt;
    return "pong:" + model;
  }
  std::optional<qint64> setIPRule(const QString& ip, qint64 smart, qint64 flag) override {
    return record("setIPRule", {ip, smart, flag}), integerReply;
  }
  std::optional<qint64> setDomainRule(const QString& domain, qint64 smart, qint64 flag) override {
    return record("setDomainRule", {domain, smart, flag}), integerReply;
  }
  std::optional<qint64> upBandwidth() override { return record("upBandwidth", {}), integerReply; }
  std::optional<qint64> downBandwidth() override { return record("downBandwidth", {}), integerReply; }

  int maxPingsInFlight() {
    std::lock_guard lock(_mutex);
    return _maxPingsInFlight;
  }

 private:
  void record(const char* name, QVariantList args) {
    std::lock_guard lock(_mutex);
    _commands.push_back({QString::fromLatin1(name), std::move(args), QThread::currentThread()});
  }

  std::mutex _mutex;
  std::condition_variable _cv;
  std::vector<Command> _commands;
  int _pingsInFlight = 0;
  int _pingsEntered = 0;
  int _maxPingsInFlight = 0;
};

QVariantMap buildProxyArgs() {
  return QVariantMap{
      {"proxy", QString("openc://1.2.3.4:8443")},
      {"userName", QString("user@example.com")},
      {"pwd", QString(" p w ")},
      {"logLevel", QString("debug")},
      {"gameDomainPath", QString("/data/libs/gamedomain.txt")},
      {"gameIpPath", QString("/data/libs/gameip.mmdb")},
      {"videoDomainPath", QString("/data/libs/videodomain.txt")},
      {"videoIpPath", QString("/data/libs/videoip.mmdb")},
      {"uniqueId", QString("")},
      {"device", QString("机器")},
      {"gfwIn", QString("1")},
      {"smartMode", QString("2")},
  };
}

class NativeChannelTest : public ::testing::Test {
 protected:
  NativeChannelTest() : channel(&messenger, host::kNativeChannelName) {
    auto handler = std::make_shared<host::NativeMethodHandler>(
        [this]() -> host::DaemonCommands& { return daemon; }, [this] { ++orderFrontCalls; }, &pool);
    host::NativeMethodHandler::install(&messenger, handler, hostThread.context());
    pool.setMaxThreadCount(4);
  }

  MethodResult call(const QString& method, const QVariant& args = {}) {
    std::optional<MethodResult> result;
    channel.invokeMethod(method, args, [&](const MethodResult& r) {
      EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
      result = r;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000)) << method.toStdString();
    return result.value_or(MethodResult::error("test-timeout"));
  }

  QStringList commandNames() {
    QStringList names;
    for (const auto& c : daemon.commands()) names << c.name;
    return names;
  }

  FakeDaemon daemon;
  std::atomic<int> orderFrontCalls{0};
  QThreadPool pool;
  host::HostThread hostThread;
  engine::BinaryMessenger messenger;
  MethodChannel channel;
};

}  // namespace

TEST_F(NativeChannelTest, EachNameReachesItsOwnCommand) {
  daemon.integerReply = 0;
  struct Case {
    const char* method;
    QVariant args;
    const char* command;  // nullptr: no daemon command
    QVariant answer;
  };
  const Case cases[] = {
      {"makeKeyAndOrderFront", {}, nullptr, true},
      {"buildProxy", buildProxyArgs(), "buildProxy", 0},
      {"start", {}, "start", 0},
      {"stop", {}, "stop", true},
      {"reconn", {}, "reconn", true},
      {"setProxyMode", QVariantMap{{"mode", QString("1")}}, "setSmartMode", true},
      {"doping", QVariantMap{{"model", QString("[]")}, {"isProxy", 0}}, "doPing", QString("pong:[]")},
      {"setIPRule", QVariantMap{{"ip", QString("1.1.1.1")}, {"smart", QString("1")}, {"flag", QString("0")}},
       "setIPRule", 0},
      {"setDomainRule",
       QVariantMap{{"domain", QString("example.com")}, {"smart", QString("0")}, {"flag", QString("1")}},
       "setDomainRule", 0},
      {"queryProcessCode", {}, "queryProcessCode", 0},
      {"upBandwidth", {}, "upBandwidth", 0},
      {"downBandwidth", {}, "downBandwidth", 0},
      {"checkDNS", {}, "checkDNS", true},
  };
  ASSERT_EQ(std::size(cases), size_t(host::NativeMethodHandler::methodNames().size()));
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(host::NativeMethodHandler::methodNames().value(index++), c.method);  // dispatch order
    const auto before = daemon.commands().size();
    const MethodResult r = call(c.method, c.args);
    ASSERT_TRUE(r.isSuccess()) << r.errorMessage.toStdString();
    EXPECT_EQ(r.value, c.answer);
    const auto after = daemon.commands();
    if (c.command) {
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back().name, c.command);
    } else {
      EXPECT_EQ(after.size(), before);
    }
  }
  EXPECT_EQ(orderFrontCalls.load(), 1);
}

TEST_F(NativeChannelTest, NamesMustMatchExactly) {
  for (const char* name : {"Start", "start ", " start", "START", "doPing", "setSmartMode", "", "checkdns",
                           "makeKeyAndOrderFront:", "queryProcessCode\n"}) {
    EXPECT_TRUE(call(name).isNotImplemented()) << "\"" << name << "\"";
  }
  EXPECT_TRUE(daemon.commands().empty());
  EXPECT_EQ(orderFrontCalls.load(), 0);
}

TEST_F(NativeChannelTest, SetProxyModeSendsTheModeAsAnInteger) {
  const MethodResult r = call("setProxyMode", QVariantMap{{"mode", QString("2")}});
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(r.value, QVariant(true));
  const auto commands = daemon.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].name, "setSmartMode");
  EXPECT_EQ(commands[0].args, QVariantList{qint64(2)});
}

TEST_F(NativeChannelTest, BuildProxyPassesTwelveValuesInOrderUnchanged) {
  daemon.integerReply = 5;
  QVariantMap args = buildProxyArgs();
  args.insert("smartMode", QString("-2147483648"));
  args.insert("gfwIn", QString("+2147483647"));
  args.insert("extra", 42);  // keys the call does not read do no harm
  EXPECT_EQ(call("buildProxy", args).value, QVariant(5));
  const auto commands = daemon.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(
      commands[0].args,
      (QVariantList{QString("openc://1.2.3.4:8443"), QString("user@example.com"), QString(" p w "),
                    QString("debug"), QString("/data/libs/gamedomain.txt"), QString("/data/libs/gameip.mmdb"),
                    QString("/data/libs/videodomain.txt"), QString("/data/libs/videoip.mmdb"), QString(""),
                    QString("机器"), qint64(2147483647), qint64(-2147483648LL)}));
}

TEST_F(NativeChannelTest, IntegerAnswersAndNullWhenTheDaemonGivesNoValue) {
  struct Case {
    std::optional<qint64> reply;
    QVariant answer;
  };
  const Case cases[] = {
      {0, 0}, {7, 7}, {-12, -12}, {qint64(1) << 40, qlonglong(qint64(1) << 40)}, {std::nullopt, QVariant()},
  };
  for (const auto& c : cases) {
    daemon.integerReply = c.reply;
    for (const char* method : {"start", "queryProcessCode", "upBandwidth", "downBandwidth"}) {
      const MethodResult r = call(method);
      ASSERT_TRUE(r.isSuccess());
      EXPECT_EQ(r.value.isValid(), c.answer.isValid()) << method;
      EXPECT_EQ(r.value, c.answer) << method;
    }
  }
}

TEST_F(NativeChannelTest, WaitingMethodsAnswerNullAtOnceWithoutADaemon) {
  daemon.integerReply = std::nullopt;
  daemon.pingAnswersNothing = true;
  QElapsedTimer timer;
  timer.start();
  for (const char* method : {"start", "queryProcessCode", "upBandwidth", "downBandwidth"}) {
    const MethodResult r = call(method);
    ASSERT_TRUE(r.isSuccess());
    EXPECT_FALSE(r.value.isValid()) << method;
  }
  const MethodResult ping = call("doping", QVariantMap{{"model", QString("[]")}, {"isProxy", 0}});
  ASSERT_TRUE(ping.isSuccess());
  EXPECT_FALSE(ping.value.isValid());
  const MethodResult build = call("buildProxy", buildProxyArgs());
  EXPECT_FALSE(build.value.isValid());
  EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(NativeChannelTest, BrokenArgumentsAreAnsweredWithAnErrorAndNeverReachTheDaemon) {
  auto without = [](QVariantMap m, const char* key) {
    m.remove(key);
    return m;
  };
  auto with = [](QVariantMap m, const char* key, QVariant v) {
    m.insert(key, v);
    return m;
  };
  struct Case {
    const char* method;
    QVariant args;
    const char* key;
  };
  const QVariantMap ping{{"model", QString("[]")}, {"isProxy", 0}};
  const Case cases[] = {
      {"buildProxy", QVariant(), "proxy"},
      {"buildProxy", QVariantList{}, "proxy"},
      {"buildProxy", without(buildProxyArgs(), "device"), "device"},
      {"buildProxy", without(buildProxyArgs(), "proxy"), "proxy"},
      {"buildProxy", with(buildProxyArgs(), "gfwIn", 1), "gfwIn"},
      {"buildProxy", with(buildProxyArgs(), "userName", QVariant()), "userName"},
      {"buildProxy", with(buildProxyArgs(), "smartMode", QString("2147483648")), "smartMode"},
      {"buildProxy", with(buildProxyArgs(), "smartMode", QString(" 1")), "smartMode"},
      {"buildProxy", with(buildProxyArgs(), "smartMode", QString("")), "smartMode"},
      {"setProxyMode", QVariant(), "mode"},
      {"setProxyMode", QVariantMap{}, "mode"},
      {"setProxyMode", QVariantMap{{"mode", 2}}, "mode"},
      {"setProxyMode", QVariantMap{{"mode", QString("2a")}}, "mode"},
      {"setIPRule", QVariantMap{{"ip", QString("1.1.1.1")}, {"smart", QString("1")}}, "flag"},
      {"setDomainRule", QVariantMap{{"domain", 5}, {"smart", QString("1")}, {"flag", QString("1")}},
       "domain"},
      {"doping", QVariant(), "model"},
      {"doping", with(ping, "isProxy", QString("0")), "isProxy"},
      {"doping", with(ping, "isProxy", qlonglong(1) << 40), "isProxy"},
      {"doping", with(ping, "model", QVariantList{}), "model"},
      {"doping", without(ping, "isProxy"), "isProxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " / " + c.key);
    const MethodResult r = call(c.method, c.args);
    ASSERT_TRUE(r.isError());
    EXPECT_EQ(r.errorCode, host::kBadArgument);
    EXPECT_TRUE(r.errorMessage.contains(c.method)) << r.errorMessage.toStdString();
    EXPECT_TRUE(r.errorMessage.contains(QString("\"%1\"").arg(c.key))) << r.errorMessage.toStdString();
    EXPECT_EQ(r.errorDetails.toMap().value("key").toString(), c.key);
    EXPECT_EQ(r.errorDetails.toMap().value("method").toString(), c.method);
  }
  EXPECT_TRUE(daemon.commands().empty());
}

TEST_F(NativeChannelTest, ConcurrentDopingCallsEachGetTheirOwnAnswer) {
  daemon.pingBarrier = 2;
  std::optional<MethodResult> a, b, stop;
  channel.invokeMethod("doping", QVariantMap{{"model", QString("[\"a\"]")}, {"isProxy", 0}},
                       [&](const MethodResult& r) { a = r; });
  channel.invokeMethod("doping", QVariantMap{{"model", QString("[\"b\"]")}, {"isProxy", 1}},
                       [&](const MethodResult& r) { b = r; });
  // The host thread is not held up by the probes.
  channel.invokeMethod("stop", {}, [&](const MethodResult& r) { stop = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return a && b && stop; }, 10000));
  EXPECT_EQ(a->value, QVariant(QString("pong:[\"a\"]")));
  EXPECT_EQ(b->value, QVariant(QString("pong:[\"b\"]")));
  EXPECT_EQ(stop->value, QVariant(true));
  EXPECT_EQ(daemon.maxPingsInFlight(), 2);  // both waited at the same time

  for (const auto& c : daemon.commands()) {
    if (c.name == "doPing") {
      EXPECT_NE(c.thread, hostThread.thread());
      EXPECT_NE(c.thread, QCoreApplication::instance()->thread());
    }
  }
}

TEST_F(NativeChannelTest, WaitingForTheDaemonNeverBlocksTheGuiThread) {
  daemon.startDelayMs = 400;
  daemon.integerReply = 0;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(20);
  const MethodResult r = call("start");
  EXPECT_EQ(r.value, QVariant(0));
  EXPECT_GE(ticks, 10);  // the GUI loop kept running while the host thread waited
  const auto commands = daemon.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].thread, hostThread.thread());
}

TEST_F(NativeChannelTest, CallsAreServedOneAtATimeInArrivalOrder) {
  daemon.startDelayMs = 100;
  daemon.integerReply = 0;
  std::vector<QString> answered;
  channel.invokeMethod("start", {}, [&](const MethodResult&) { answered.push_back("start"); });
  channel.invokeMethod("queryProcessCode", {}, [&](const MethodResult&) { answered.push_back("query"); });
  channel.invokeMethod("stop", {}, [&](const MethodResult&) { answered.push_back("stop"); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered.size() == 3; }, 10000));
  EXPECT_EQ(answered, (std::vector<QString>{"start", "query", "stop"}));
  EXPECT_EQ(commandNames(), (QStringList{"start", "queryProcessCode", "stop"}));
}
