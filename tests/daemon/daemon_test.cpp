// The helper daemon in this process, spoken to over its socket with raw frames.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "daemon/daemon_server.h"
#include "daemon/proxy_session.h"
#include "ipc/daemon_protocol.h"
#include "ipc/udp_responder.h"

using Json = nlohmann::ordered_json;

namespace {

// A client on the test's own event loop.
class RawClient {
 public:
  explicit RawClient(const QString& path) {
    socket.connectToServer(path);
    connected = socket.waitForConnected(2000);
    QObject::connect(&socket, &QLocalSocket::readyRead, [this] { reader.append(socket.readAll()); });
  }

  void sendPayload(const QByteArray& payload) { sendRaw(ipc::encodeFrame(payload)); }
  void sendRaw(const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
  }
  void call(ipc::Operation op, QStringList texts = {}, QList<qint32> ints = {}) {
    ipc::Call c;
    c.op = op;
    if (ipc::operationSpec(op).hasReply) c.id = nextId++;
    c.texts = std::move(texts);
    c.ints = std::move(ints);
    sendPayload(ipc::encodeCall(c));
  }

  // The next message from the daemon, or nothing within the time.
  std::optional<ipc::DaemonMessage> next(int timeoutMs = 3000) {
    std::optional<ipc::DaemonMessage> message;
    (void)QTest::qWaitFor(
        [&] {
          QByteArray payload;
          if (reader.next(&payload) != ipc::FrameReader::Status::Frame) return false;
          message = ipc::decodeDaemonMessage(payload);
          return true;
        },
        timeoutMs);
    return message;
  }
  // The next reply, skipping log lines.
  std::optional<QString> reply(int timeoutMs = 3000) {
    for (;;) {
      const std::optional<ipc::DaemonMessage> m = next(timeoutMs);
      if (!m) return std::nullopt;
      if (m->kind == ipc::DaemonMessage::Kind::Reply) return m->text.value_or(QString());
    }
  }
  std::optional<QString> ask(ipc::Operation op, QStringList texts = {}, QList<qint32> ints = {}) {
    call(op, std::move(texts), std::move(ints));
    return reply();
  }
  bool closedByPeer(int timeoutMs = 3000) {
    return QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, timeoutMs);
  }

  QLocalSocket socket;
  ipc::FrameReader reader;
  bool connected = false;
  qint64 nextId = 1;
};

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Another user must be able to reach the socket's folder for the credential tests.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  }

  void startDaemon(helperd::DaemonOptions options = {}) {
    options.socketPath = socketPath();
    if (options.connectTimeoutMs == helperd::DaemonOptions{}.connectTimeoutMs)
      options.connectTimeoutMs = 3000;
    daemon = std::make_unique<helperd::DaemonServer>(options);
    QString error;
    ASSERT_TRUE(daemon->listen(&error)) << error.toStdString();
  }

  QString socketPath() const { return dir.filePath(QStringLiteral("run/helper.sock")); }

  int processCode(RawClient& client) {
    return client.ask(ipc::Operation::QueryProcessCode).value_or("-99").toInt();
  }

  QStringList buildArgs(const QString& proxy) {
    return {proxy, "user", "pwd", "debug", "/g/d", "/g/i", "/v/d", "/v/i", "id", "device"};
  }

  QTemporaryDir dir{QStringLiteral("/tmp/hd-XXXXXX")};
  std::unique_ptr<helperd::DaemonServer> daemon;
};

// A TCP address whose connects hang until released: a listener with a full accept queue that accepts
// nothing until `release`.
class HangingListener {
 public:
  HangingListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd, 0);
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    // Fill the queue; later handshakes go unanswered.
    for (int i = 0; i < 3; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      fillers.push_back(filler);
    }
    QTest::qWait(50);
  }
  ~HangingListener() {
    for (int f : fillers) ::close(f);
    ::close(fd);
  }
  // Accepts and drops whatever is queued, so waiting handshakes can complete.
  void drain() {
    for (int f : fillers) ::close(f);
    fillers.clear();
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    for (;;) {
      const int accepted = ::accept(fd, nullptr, nullptr);
      if (accepted < 0) break;
      ++acceptedCount;
      ::close(accepted);
    }
  }

  int fd = -1;
  quint16 port = 0;
  int acceptedCount = 0;
  std::vector<int> fillers;
};

}  // namespace

TEST_F(DaemonTest, AnswersEveryOperationWithDecimalOrVersionText) {
  startDaemon();
  RawClient client(socketPath());
  ASSERT_TRUE(client.connected);
  const std::optional<QString> version = client.ask(ipc::Operation::GetVersion);
  ASSERT_TRUE(version);
  EXPECT_GE(QString::compare(*version, "1.4"), 0) << version->toStdString();
  EXPECT_EQ(client.ask(ipc::Operation::QueryProcessCode), std::optional<QString>("0"));
  EXPECT_NE(client.ask(ipc::Operation::Start), std::optional<QString>("0"));  // nothing is up
  EXPECT_EQ(client.ask(ipc::Operation::SetIPRule, {"1.2.3.4"}, {1, 1}), std::optional<QString>("0"));
  EXPECT_EQ(client.ask(ipc::Operation::SetDomainRule, {"a.example"}, {0, 1}), std::optional<QString>("0"));
  EXPECT_EQ(client.ask(ipc::Operation::UpBandwidth), std::optional<QString>("0"));
  EXPECT_EQ(client.ask(ipc::Operation::DownBandwidth), std::optional<QString>("0"));
  client.call(ipc::Operation::SetSmartMode, {}, {2});
  client.call(ipc::Operation::CheckDNS);
  EXPECT_EQ(client.ask(ipc::Operation::QueryProcessCode), std::optional<QString>("0"));
  EXPECT_EQ(daemon->session().smartMode(), 2);
}

TEST_F(DaemonTest, TheConnectionIsUpOnlyOnceTheNodeAddressAnswers) {
  startDaemon();
  RawClient client(socketPath());
  HangingListener node;

  EXPECT_EQ(client.ask(ipc::Operation::BuildProxy,
                       buildArgs(QStringLiteral("openc://127.0.0.1:%1").arg(node.port)), {1, 0}),
            std::optional<QString>("0"));
  EXPECT_EQ(client.ask(ipc::Operation::Start), std::optional<QString>("1"));
  // The handshake hangs: still connecting, not up.
  QTest::qWait(600);
  EXPECT_EQ(processCode(client), helperd::kConnecting);

  node.drain();
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        node.drain();
        return daemon->session().processCode() == helperd::kUp;
      },
      8000));
  EXPECT_EQ(processCode(client), helperd::kUp);
  EXPECT_EQ(client.ask(ipc::Operation::Start), std::optional<QString>("0"));

  client.call(ipc::Operation::Stop);
  EXPECT_EQ(processCode(client), helperd::kIdle);
}

TEST_F(DaemonTest, AnAddressThatNeverAnswersFallsBackToIdleAfterTheBound) {
  helperd::DaemonOptions options;
  options.connectTimeoutMs = 400;
  startDaemon(options);
  RawClient client(socketPath());
  HangingListener node;
  QElapsedTimer timer;
  timer.start();
  client.ask(ipc::Operation::BuildProxy, buildArgs(QStringLiteral("openc://127.0.0.1:%1").arg(node.port)),
             {1, 0});
  EXPECT_EQ(processCode(client), helperd::kConnecting);
  EXPECT_TRUE(QTest::qWaitFor([&] { return daemon->session().processCode() == helperd::kIdle; }, 3000));
  EXPECT_GE(timer.elapsed(), 380);
  EXPECT_EQ(node.acceptedCount, 0);
}

TEST_F(DaemonTest, RefusedAndUnreadableAddressesNeverComeUp) {
  startDaemon();
  RawClient client(socketPath());
  // A port with no listener refuses at once.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  client.ask(ipc::Operation::BuildProxy, buildArgs(QStringLiteral("openc://127.0.0.1:%1").arg(port)), {1, 0});
  EXPECT_TRUE(QTest::qWaitFor([&] { return daemon->session().processCode() == helperd::kIdle; }, 3000));

  for (const char* proxy : {"127.0.0.1:80", "openc://node.example:80", "openc://127.0.0.1",
                            "openc://127.0.0.1:0", "openc://127.0.0.1:70000"}) {
    EXPECT_EQ(client.ask(ipc::Operation::BuildProxy, buildArgs(proxy), {1, 0}), std::optional<QString>("-1"))
        << proxy;
    EXPECT_EQ(processCode(client), helperd::kIdle) << proxy;
  }
}

TEST_F(DaemonTest, ReconnTriesTheLastNodeAgainAndProcessCodeChangesAreLogged) {
  helperd::DaemonOptions options;
  options.testHooks = true;
  startDaemon(options);
  RawClient client(socketPath());
  QTcpServer node;
  ASSERT_TRUE(node.listen(QHostAddress::LocalHost));
  client.ask(ipc::Operation::BuildProxy,
             buildArgs(QStringLiteral("openc://127.0.0.1:%1").arg(node.serverPort())), {1, 1});
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon->session().processCode() == helperd::kUp; }, 3000));

  // Trouble forced by the test hook; reconn brings the connection back.
  EXPECT_EQ(client.ask(ipc::Operation::TestSetProcessCode, {}, {3}), std::optional<QString>("0"));
  EXPECT_EQ(processCode(client), 3);
  client.call(ipc::Operation::Reconn);
  EXPECT_TRUE(QTest::qWaitFor([&] { return daemon->session().processCode() == helperd::kUp; }, 3000));

  for (int code : {5, 7, 8}) {
    client.ask(ipc::Operation::TestSetProcessCode, {}, {code});
    EXPECT_EQ(processCode(client), code);
  }
  client.call(ipc::Operation::Stop);
  EXPECT_EQ(processCode(client), helperd::kIdle);

  // Every change went out as a log line, in order.
  RawClient fresh(socketPath());
  client.reader = ipc::FrameReader();
  client.ask(ipc::Operation::TestSetProcessCode, {}, {4});
  const std::optional<ipc::DaemonMessage> line = fresh.next();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->kind, ipc::DaemonMessage::Kind::Log);
  EXPECT_EQ(line->text, std::optional<QString>("process code: 4"));
}

TEST_F(DaemonTest, TheTestHookIsOffByDefault) {
  startDaemon();
  RawClient client(socketPath());
  client.call(ipc::Operation::TestSetProcessCode, {}, {5});
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_EQ(daemon->session().processCode(), helperd::kIdle);
}

TEST_F(DaemonTest, ABadFrameClosesOnlyItsOwnConnection) {
  startDaemon();
  RawClient good(socketPath());
  ASSERT_EQ(good.ask(ipc::Operation::QueryProcessCode), std::optional<QString>("0"));

  QByteArray oversized(4, '\xff');
  const std::vector<std::pair<const char*, QByteArray>> cases{
      {"not json", ipc::encodeFrame("{{{")},
      {"unknown operation", ipc::encodeFrame(R"({"type":"call","op":"format","id":1})")},
      {"wrong argument type", ipc::encodeFrame(R"({"type":"call","op":"setSmartMode","args":{"mode":"2"}})")},
      {"empty frame", QByteArray(4, '\0')},
      {"oversized frame", oversized},
  };
  for (const auto& [name, bytes] : cases) {
    RawClient bad(socketPath());
    ASSERT_TRUE(bad.connected) << name;
    bad.sendRaw(bytes);
    EXPECT_TRUE(bad.closedByPeer()) << name;
    EXPECT_EQ(good.ask(ipc::Operation::GetVersion), std::optional<QString>(helperd::kHelperVersion)) << name;
  }
  EXPECT_EQ(daemon->clientCount(), 1);
}

TEST_F(DaemonTest, OnlyRootAndTheAllowedUserAreServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";

  enum Outcome { kReplied = 0, kConnectRefused = 1, kClosedWithoutReply = 2, kNoAnswer = 3, kOther = 4 };
  // Runs a client as `nobody` in a child process; the daemon keeps serving in this one.
  auto asNobody = [&]() {
    ipc::Call call;
    call.op = ipc::Operation::GetVersion;
    call.id = 1;
    const QByteArray frame = ipc::encodeFrame(ipc::encodeCall(call));
    const QByteArray path = QFile::encodeName(socketPath());
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(kOther);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        ::_exit(errno == EACCES ? kConnectRefused : kOther);
      if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size()) ::_exit(kClosedWithoutReply);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 3000) <= 0) ::_exit(kNoAnswer);
      char buffer[256];
      ::_exit(::read(fd, buffer, sizeof(buffer)) > 0 ? kReplied : kClosedWithoutReply);
    }
    int status = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
    return WIFEXITED(status) ? WEXITSTATUS(status) : int(kOther);
  };

  {
    // The socket file keeps everyone else out.
    startDaemon();
    EXPECT_EQ(asNobody(), kConnectRefused);
    // With the file opened up, the peer check still refuses.
    ::chmod(QFile::encodeName(socketPath()).constData(), 0666);
    EXPECT_EQ(asNobody(), kClosedWithoutReply);
    daemon.reset();
  }
  {
    // The user allowed at installation owns the socket and is served.
    helperd::DaemonOptions options;
    options.allowedUid = nobody->pw_uid;
    startDaemon(options);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody->pw_uid);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(asNobody(), kReplied);
  }
}

TEST_F(DaemonTest, ASecondDaemonDoesNotTakeOverALiveSocket) {
  startDaemon();
  helperd::DaemonOptions options;
  options.socketPath = socketPath();
  helperd::DaemonServer second(options);
  QString error;
  EXPECT_FALSE(second.listen(&error));
  RawClient client(socketPath());
  EXPECT_EQ(client.ask(ipc::Operation::QueryProcessCode), std::optional<QString>("0"));
}

TEST_F(DaemonTest, DopingProbesEveryAddressAtOnceAndFillsInTheResults) {
  testing_udp::UdpResponders nodes({
      testing_udp::NodeSpec::after(150, QByteArray("\x53\x54\x46\x01\x02", 5)),
      testing_udp::NodeSpec::after(150, QByteArray("\x53\x54\x46\x01", 4)),
      testing_udp::NodeSpec::silent(),
      testing_udp::NodeSpec::after(150, QByteArray("\x53\x54\x46\x01\xff", 5)),
  });
  helperd::DaemonOptions options;
  options.probeTimeoutMs = 300;
  startDaemon(options);
  RawClient client(socketPath());

  Json model = Json::array();
  auto entry = [](int id, Json addr) {
    return Json{{"nodeId", id},     {"mill", nullptr},       {"addr", std::move(addr)}, {"nodeIP", nullptr},
                {"state", nullptr}, {"vendorType", nullptr}, {"weight", nullptr},       {"type", nullptr}};
  };
  for (int i = 0; i < 4; ++i)
    model.push_back(entry(i + 1, QStringLiteral("127.0.0.1:%1").arg(nodes.port(size_t(i))).toStdString()));
  model.push_back(entry(5, nullptr));

  QElapsedTimer timer;
  timer.start();
  const std::optional<QString> reply =
      client.ask(ipc::Operation::DoPing, {QString::fromStdString(model.dump())}, {0});
  ASSERT_TRUE(reply);
  // Three answering nodes at 3 x 150 ms and a silent one at 3 x 300 ms: about 0.9 s together, far more
  // one after another.
  EXPECT_LT(timer.elapsed(), 1500);

  const Json answer = Json::parse(reply->toStdString());
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), 5u);
  for (size_t i = 0; i < answer.size(); ++i) {
    // Same records, same key order.
    std::vector<std::string> keys;
    for (auto it = answer[i].begin(); it != answer[i].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"nodeId", "mill", "addr", "nodeIP", "state", "vendorType",
                                              "weight", "type"}));
    EXPECT_EQ(answer[i]["nodeId"], int(i) + 1);
  }
  EXPECT_GE(answer[0]["mill"].get<int>(), 140);
  EXPECT_LT(answer[0]["mill"].get<int>(), 400);
  EXPECT_EQ(answer[0]["state"], 2);
  EXPECT_GE(answer[1]["mill"].get<int>(), 140);
  EXPECT_TRUE(answer[1]["state"].is_null());
  EXPECT_TRUE(answer[2]["mill"].is_null());
  EXPECT_TRUE(answer[2]["state"].is_null());
  EXPECT_EQ(answer[3]["state"], 255);
  EXPECT_EQ(answer[4], model[4]);
  // Each answering node was probed three times.
  EXPECT_EQ(nodes.received(0).size(), 3);
  EXPECT_EQ(nodes.received(0).first(), QByteArray("\x53\x54\x46\x01", 4));
}

TEST_F(DaemonTest, DopingWithAnUnreadableListAnswersAnEmptyList) {
  startDaemon();
  RawClient client(socketPath());
  EXPECT_EQ(client.ask(ipc::Operation::DoPing, {"not a list"}, {0}), std::optional<QString>("[]"));
  EXPECT_EQ(client.ask(ipc::Operation::DoPing, {"[]"}, {0}), std::optional<QString>("[]"));
  const QString deep = QString(300000, u'[') + QString(300000, u']');
  EXPECT_EQ(client.ask(ipc::Operation::DoPing, {deep}, {0}), std::optional<QString>("[]"));
}

TEST(NodeAddress, OnlyNumericAddressesWithAPlainPortAreRead) {
  const std::vector<std::pair<const char*, std::optional<std::pair<const char*, quint16>>>> cases{
      {"openc://203.0.113.9:443", std::make_pair("203.0.113.9", quint16(443))},
      {"openc://[2001:db8::1]:7001", std::make_pair("2001:db8::1", quint16(7001))},
      {"openc://127.0.0.1:65535", std::make_pair("127.0.0.1", quint16(65535))},
      {"openc://127.0.0.1:65536", std::nullopt},
      {"openc://127.0.0.1:0", std::nullopt},
      {"openc://127.0.0.1:+80", std::nullopt},
      {"openc://127.0.0.1: 80", std::nullopt},
      {"openc://127.0.0.1:80 ", std::nullopt},
      {"openc:// 127.0.0.1:80", std::nullopt},
      {"openc://127.0.0.1:", std::nullopt},
      {"openc://:80", std::nullopt},
      {"openc://node.example:80", std::nullopt},
      {"OPENC://127.0.0.1:80", std::nullopt},
      {"127.0.0.1:80", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const std::optional<helperd::NodeAddress> got = helperd::parseNodeAddress(QString::fromLatin1(text));
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    if (!got) continue;
    EXPECT_EQ(got->ip, QHostAddress(QString::fromLatin1(expected->first))) << text;
    EXPECT_EQ(got->port, expected->second) << text;
  }
}
