// The daemon client against no daemon, a scripted daemon and the real helper daemon.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <csignal>
#include <thread>

#include "daemon/daemon_server.h"
#include "host/xpc_client.h"
#include "tests/host/fake_daemon.h"

using namespace std::chrono_literals;
using testing_daemon::Answer;
using testing_daemon::FakeDaemon;

namespace {

const QString kInterrupted = QStringLiteral("[XPCTEST] XPCClient: connection has been interrupted XPCTEST");
const QString kInvalidated = QStringLiteral("[XPCTEST] XPCClient: connection has been invalidated XPCTEST");

// Lines written by the client on its own thread.
class Lines {
 public:
  host::LineSink sink() {
    return [this](const QString& line) {
      QMutexLocker lock(&_mutex);
      _lines.append(line);
    };
  }
  QStringList all() const {
    QMutexLocker lock(&_mutex);
    return _lines;
  }
  int count(const QString& line) const { return int(all().count(line)); }

 private:
  mutable QMutex _mutex;
  QStringList _lines;
};

class XPCClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  std::unique_ptr<host::XPCClient> makeClient(std::chrono::milliseconds timeout = 3000ms) {
    return std::make_unique<host::XPCClient>(
        host::XPCClient::Options{socketPath(), timeout, systemLog.sink(), standardOutput.sink()});
  }
  QString socketPath() const { return dir.filePath(QStringLiteral("d.sock")); }

  QTemporaryDir dir{QStringLiteral("/tmp/xpc-XXXXXX")};
  Lines systemLog;
  Lines standardOutput;
};

// Every waiting operation, called with harmless arguments; true when it yielded a value.
const std::vector<std::pair<const char*, std::function<bool(host::XPCClient&)>>>& waitingOperations() {
  static const std::vector<std::pair<const char*, std::function<bool(host::XPCClient&)>>> ops{
      {"getVersion", [](host::XPCClient& c) { return c.getVersion().has_value(); }},
      {"buildProxy",
       [](host::XPCClient& c) {
         return c.buildProxy("openc://127.0.0.1:1", "u", "p", "debug", "a", "b", "c", "d", "id", "dev", 1, 0)
             .has_value();
       }},
      {"start", [](host::XPCClient& c) { return c.start().has_value(); }},
      {"queryProcessCode", [](host::XPCClient& c) { return c.queryProcessCode().has_value(); }},
      {"doPing", [](host::XPCClient& c) { return c.doPing("[]", 0).has_value(); }},
      {"setIPRule", [](host::XPCClient& c) { return c.setIPRule("1.2.3.4", 1, 1).has_value(); }},
      {"setDomainRule", [](host::XPCClient& c) { return c.setDomainRule("a.example", 1, 1).has_value(); }},
      {"upBandwidth", [](host::XPCClient& c) { return c.upBandwidth().has_value(); }},
      {"downBandwidth", [](host::XPCClient& c) { return c.downBandwidth().has_value(); }},
  };
  return ops;
}

}  // namespace

TEST_F(XPCClientTest, WithoutADaemonEveryWaitEndsAtOnceWithoutAValue) {
  auto client = makeClient(5000ms);
  for (const auto& [name, op] : waitingOperations()) {
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(op(*client)) << name;
    EXPECT_LT(timer.elapsed(), 1000) << name;
  }
  // Fire-and-forget commands return at once as well.
  client->stop();
  client->reconn();
  client->checkDNS();
  client->setSmartMode(2);
  // Each failed attempt to reach the daemon is one invalidation line.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return systemLog.count(kInvalidated) >= int(waitingOperations().size()); }, 3000));
  EXPECT_EQ(systemLog.count(kInterrupted), 0);
}

TEST_F(XPCClientTest, ADaemonThatNeverAnswersCostsTheBoundAndNoMore) {
  FakeDaemon daemon(socketPath(), [](const ipc::Call&) { return Answer::never(); });
  auto client = makeClient(300ms);
  for (const auto& [name, op] : waitingOperations()) {
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(op(*client)) << name;
    EXPECT_GE(timer.elapsed(), 290) << name;
    EXPECT_LT(timer.elapsed(), 1500) << name;
  }
  EXPECT_TRUE(systemLog.all().isEmpty());
}

TEST_F(XPCClientTest, AListenerThatNeverAcceptsCostsTheBound) {
  // The kernel completes the connection, but nobody ever reads the call.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = socketPath().toLocal8Bit();
  std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  auto client = makeClient(300ms);
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(client->queryProcessCode().has_value());
  EXPECT_GE(timer.elapsed(), 290);
  EXPECT_LT(timer.elapsed(), 1500);
  ::close(fd);
}

TEST_F(XPCClientTest, AConnectionClosedByTheDaemonEndsTheWaitEarly) {
  FakeDaemon daemon(socketPath(), [](const ipc::Call& call) {
    return call.op == ipc::Operation::Start ? Answer::close() : Answer::withText("7");
  });
  auto client = makeClient(5000ms);
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(client->start().has_value());
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return systemLog.count(kInterrupted) == 1; }, 2000));
  // The next command connects anew.
  EXPECT_EQ(client->queryProcessCode(), std::optional<qint64>(7));
  EXPECT_EQ(systemLog.count(kInterrupted), 1);
}

TEST_F(XPCClientTest, ABrokenReplyInvalidatesTheConnection) {
  FakeDaemon daemon(socketPath(), [](const ipc::Call& call) {
    return call.op == ipc::Operation::Start ? Answer::garbage() : Answer::withText("0");
  });
  auto client = makeClient(5000ms);
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(client->start().has_value());
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_EQ(systemLog.count(kInvalidated), 1);
  EXPECT_EQ(client->queryProcessCode(), std::optional<qint64>(0));
}

TEST_F(XPCClientTest, AReplyTooLargeForAFrameIsNoValueAndTheConnectionStays) {
  FakeDaemon daemon(socketPath(), [](const ipc::Call& call) {
    return call.op == ipc::Operation::DoPing ? Answer::tooLarge() : Answer::withText("0");
  });
  auto client = makeClient(5000ms);
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(client->doPing("[]", 0), std::nullopt);
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_EQ(client->queryProcessCode(), std::optional<qint64>(0));
  EXPECT_TRUE(systemLog.all().isEmpty());
}

TEST_F(XPCClientTest, IntegerRepliesFollowTheDecimalRule) {
  struct Case {
    Answer answer;
    std::optional<qint64> expected;
  };
  const std::vector<Case> cases{
      {Answer::withText("0"), 0},
      {Answer::withText("+7"), 7},
      {Answer::withText("-12"), -12},
      {Answer::withText("9223372036854775807"), Q_INT64_C(9223372036854775807)},
      {Answer::withText(""), std::nullopt},
      {Answer::withoutText(), std::nullopt},
      {Answer::withText(" 1"), std::nullopt},
      {Answer::withText("1 "), std::nullopt},
      {Answer::withText("12a"), std::nullopt},
      {Answer::withText("99999999999999999999"), std::nullopt},
  };
  size_t next = 0;
  QMutex mutex;
  FakeDaemon daemon(socketPath(), [&](const ipc::Call&) {
    QMutexLocker lock(&mutex);
    return cases[next].answer;
  });
  auto client = makeClient();
  for (; next < cases.size(); ++next) {
    const std::optional<qint64> got = client->queryProcessCode();
    EXPECT_EQ(got, cases[next].expected) << "case " << next << ": " << cases[next].answer.text.toStdString();
  }
}

TEST_F(XPCClientTest, TextRepliesComeBackUnchangedAndAMissingTextIsTheEmptyText) {
  FakeDaemon daemon(socketPath(), [](const ipc::Call& call) {
    if (call.op == ipc::Operation::GetVersion) return Answer::withoutText();
    return Answer::withText(QStringLiteral(" [{\"nodeId\":1,\"mill\":3}] 延迟"));
  });
  auto client = makeClient();
  EXPECT_EQ(client->getVersion(), std::optional<QString>(QString()));
  EXPECT_EQ(client->doPing("[]", 0),
            std::optional<QString>(QStringLiteral(" [{\"nodeId\":1,\"mill\":3}] 延迟")));
}

TEST_F(XPCClientTest, ArgumentsReachTheDaemonInOrderAndWideIntegersAreRefused) {
  FakeDaemon daemon(socketPath(), [](const ipc::Call&) { return Answer::withText("0"); });
  auto client = makeClient();
  EXPECT_EQ(client->buildProxy("openc://10.0.0.1:443", "user", "p\"w", "debug", "/g/d", "/g/i", "/v/d",
                               "/v/i", "guid", "model", 1, 2),
            std::optional<qint64>(0));

  QElapsedTimer timer;
  timer.start();
  client->setSmartMode(2);
  EXPECT_LT(timer.elapsed(), 100);
  // Out of the 32-bit range: not sent at all.
  client->setSmartMode(Q_INT64_C(2147483648));
  EXPECT_FALSE(client->setIPRule("1.2.3.4", Q_INT64_C(-2147483649), 0).has_value());
  EXPECT_EQ(client->setDomainRule("a.example", -2147483647 - 1, 2147483647), std::optional<qint64>(0));

  const std::vector<ipc::Call> calls = daemon.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, ipc::Operation::BuildProxy);
  EXPECT_EQ(calls[0].texts, (QStringList{"openc://10.0.0.1:443", "user", "p\"w", "debug", "/g/d", "/g/i",
                                         "/v/d", "/v/i", "guid", "model"}));
  EXPECT_EQ(calls[0].ints, (QList<qint32>{1, 2}));
  EXPECT_EQ(calls[1].op, ipc::Operation::SetSmartMode);
  EXPECT_EQ(calls[1].ints, (QList<qint32>{2}));
  EXPECT_EQ(calls[2].op, ipc::Operation::SetDomainRule);
  EXPECT_EQ(calls[2].ints, (QList<qint32>{-2147483647 - 1, 2147483647}));
}

TEST_F(XPCClientTest, TwoPingsWaitingTogetherEachGetTheirOwnReply) {
  // The first call is answered last.
  FakeDaemon daemon(socketPath(), [](const ipc::Call& call) {
    const QString& model = call.texts.at(0);
    return Answer::withText(QStringLiteral("reply to ") + model, model == "first" ? 400 : 50);
  });
  auto client = makeClient();
  std::optional<QString> first;
  std::optional<QString> second;
  std::thread a([&] { first = client->doPing("first", 0); });
  QTest::qWait(100);
  std::thread b([&] { second = client->doPing("second", 0); });
  a.join();
  b.join();
  EXPECT_EQ(first, std::optional<QString>("reply to first"));
  EXPECT_EQ(second, std::optional<QString>("reply to second"));
}

TEST_F(XPCClientTest, DaemonLogLinesGoToStandardOutput) {
  FakeDaemon daemon(socketPath(), [](const ipc::Call&) { return Answer::withText("1.4"); });
  auto client = makeClient();
  ASSERT_TRUE(client->getVersion().has_value());
  daemon.sendLog(QStringLiteral("process code: 2"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return standardOutput.count(QStringLiteral("[header log]: log(_:) process code: 2")) == 1; },
      3000));
}

TEST_F(XPCClientTest, TheRealDaemonRestartedUnderAConnectedClient) {
  const QString root = dir.path();
  auto startDaemon = [&](QProcess& process) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZARVO_DAEMON_ROOT", root);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(ZARVO_HELPERD_PATH), {});
    ASSERT_TRUE(process.waitForStarted(5000));
    // A socket file may be left by the daemon that was killed: wait until one really listens.
    const QString socket = root + "/run/net.zarvo.desktop.helper/net.zarvo.desktop.helper.sock";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          QLocalSocket probe;
          probe.connectToServer(socket);
          return probe.waitForConnected(100);
        },
        5000));
  };
  auto client = std::make_unique<host::XPCClient>(
      host::XPCClient::Options{root + "/run/net.zarvo.desktop.helper/net.zarvo.desktop.helper.sock", 3000ms,
                               systemLog.sink(), standardOutput.sink()});

  QProcess first;
  startDaemon(first);
  EXPECT_EQ(client->getVersion(), std::optional<QString>("1.4"));

  // The daemon dies under the client.
  ::kill(pid_t(first.processId()), SIGKILL);
  ASSERT_TRUE(first.waitForFinished(5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return systemLog.count(kInterrupted) == 1; }, 3000));

  QProcess second;
  startDaemon(second);
  EXPECT_EQ(client->queryProcessCode(), std::optional<qint64>(0));
  EXPECT_EQ(client->getVersion(), std::optional<QString>("1.4"));
  EXPECT_EQ(systemLog.count(kInterrupted), 1);
  EXPECT_EQ(systemLog.count(kInvalidated), 0);
  second.terminate();
  second.waitForFinished(5000);
}

TEST_F(XPCClientTest, AnIdleConnectionClosedByTheRealDaemonIsOpenedAnewByTheNextCommand) {
  // The daemon on a thread of its own: the client's calls block the calling thread.
  QThread thread;
  thread.start();
  QObject context;
  context.moveToThread(&thread);
  std::unique_ptr<helperd::DaemonServer> daemon;
  QMetaObject::invokeMethod(
      &context,
      [&] {
        helperd::DaemonOptions options;
        options.socketPath = socketPath();
        options.idleTimeoutMs = 300;
        daemon = std::make_unique<helperd::DaemonServer>(options);
        ASSERT_TRUE(daemon->listen(nullptr));
      },
      Qt::BlockingQueuedConnection);
  auto client = makeClient(3000ms);

  EXPECT_EQ(client->getVersion(), std::optional<QString>(helperd::kHelperVersion));
  // Left idle, the connection is closed by the daemon; the next command connects anew.
  EXPECT_TRUE(QTest::qWaitFor([&] { return systemLog.count(kInterrupted) == 1; }, 3000));
  EXPECT_EQ(client->getVersion(), std::optional<QString>(helperd::kHelperVersion));
  // Calls every 100 ms, as the host's poll makes while connected, keep it.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(client->queryProcessCode(), std::optional<qint64>(0));
    QTest::qWait(100);
  }
  EXPECT_EQ(systemLog.count(kInterrupted), 1);
  EXPECT_EQ(systemLog.count(kInvalidated), 0);

  client.reset();
  QMetaObject::invokeMethod(
      &context, [&] { daemon.reset(); }, Qt::BlockingQueuedConnection);
  thread.quit();
  thread.wait();
}
