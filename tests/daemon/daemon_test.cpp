// The helper daemon in this process, spoken to over its socket with raw frames.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QLocalSocket>
#include <QNetworkInterface>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "daemon/daemon_server.h"
#include "daemon/ping_runner.h"
#include "daemon/probe_pool.h"
#include "daemon/proxy_session.h"
#include "daemon/unix_listener.h"
#include "ipc/daemon_names.h"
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
  // The next reply, keeping the log lines that come before it in `logs`.
  std::optional<QString> reply(int timeoutMs = 3000) {
    for (;;) {
      const std::optional<ipc::DaemonMessage> m = next(timeoutMs);
      if (!m) return std::nullopt;
      if (m->kind == ipc::DaemonMessage::Kind::Reply) return m->text.value_or(QString());
      logs.append(m->text.value_or(QString()));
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
  QStringList logs;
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

enum ClientOutcome { kReplied = 0, kConnectRefused = 1, kClosedWithoutReply = 2, kNoAnswer = 3, kOther = 4 };

// Asks getVersion over `path` from a child process running as `uid`; how that went.
int runClientAs(uid_t uid, const QString& path) {
  ipc::Call call;
  call.op = ipc::Operation::GetVersion;
  call.id = 1;
  const QByteArray frame = ipc::encodeFrame(ipc::encodeCall(call));
  const QByteArray native = QFile::encodeName(path);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(kOther);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, native.constData(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      ::_exit(errno == EACCES ? kConnectRefused : kOther);
    if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size()) ::_exit(kClosedWithoutReply);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) ::_exit(kNoAnswer);
    char buffer[256];
    ::_exit(::read(fd, buffer, sizeof(buffer)) > 0 ? kReplied : kClosedWithoutReply);
  }
  int status = 0;
  EXPECT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 15000));
  return WIFEXITED(status) ? WEXITSTATUS(status) : int(kOther);
}

// A child process running as another user: `body` runs there with the write end of a pipe, on which it
// reports that it is ready. Killed, if still running, when this goes. The child uses system calls only.
class OtherUserProcess {
 public:
  OtherUserProcess(uid_t uid, const std::function<void(int readyFd)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(kOther);
      body(fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    readyFd = fds[0];
  }
  ~OtherUserProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (readyFd >= 0) ::close(readyFd);
  }
  // Whether the child reported ready within the time (the event loop runs meanwhile).
  bool ready(int timeoutMs) {
    return QTest::qWaitFor(
        [&] {
          pollfd p{readyFd, POLLIN, 0};
          return ::poll(&p, 1, 0) == 1;
        },
        timeoutMs);
  }
  // The byte the child reported, or 0 when none came within the time.
  char report(int timeoutMs) {
    char byte = 0;
    if (ready(timeoutMs) && ::read(readyFd, &byte, 1) != 1) byte = 0;
    return byte;
  }

  pid_t pid = -1;
  int readyFd = -1;
};

// A blocking connection to the Unix socket at `native`; -1 when it fails. For child processes.
int connectUnix(const QByteArray& native) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, native.constData(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
  ::close(fd);
  return -1;
}

// The frame of a getVersion call.
QByteArray versionFrame() {
  ipc::Call call;
  call.op = ipc::Operation::GetVersion;
  call.id = 1;
  return ipc::encodeFrame(ipc::encodeCall(call));
}

// Whether the connection `fd` is served: `frame` sent on it is answered within a few seconds. For child
// processes.
bool answered(int fd, const QByteArray& frame) {
  if (fd < 0 || ::write(fd, frame.constData(), size_t(frame.size())) != frame.size()) return false;
  pollfd p{fd, POLLIN, 0};
  char buffer[256];
  return ::poll(&p, 1, 5000) == 1 && ::read(fd, buffer, sizeof(buffer)) > 0;
}

// Binds a UDP socket to a free port on 127.0.0.1; the port.
quint16 bindLoopback(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Counts the datagrams that reach a UDP port on 127.0.0.1, on a thread of its own.
class DatagramCounter {
 public:
  DatagramCounter() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Room for every datagram of a burst while the thread catches up.
    const int size = 16 * 1024 * 1024;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    port = bindLoopback(fd);
    reader = std::thread([this] {
      char buffer[64];
      while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        while (::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) ++count;
      }
    });
  }
  ~DatagramCounter() {
    stopping = true;
    reader.join();
    ::close(fd);
  }

  int fd = -1;
  quint16 port = 0;
  std::atomic<int> count{0};
  std::atomic<bool> stopping{false};
  std::thread reader;
};

// UDP sockets on loopback ports that never answer (nothing reads them).
class SilentPorts {
 public:
  explicit SilentPorts(int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      fds.push_back(fd);
      ports.push_back(bindLoopback(fd));
    }
  }
  ~SilentPorts() {
    for (int fd : fds) ::close(fd);
  }
  // Whether any of the ports was sent a datagram.
  bool reached() const {
    char byte;
    for (int fd : fds)
      if (::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0) return true;
    return false;
  }
  // A doPing model of `count` records, each with one of the silent addresses.
  QString model(int count) const {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
      list.push_back(
          Json{{"addr", QStringLiteral("127.0.0.1:%1").arg(ports[size_t(i) % ports.size()]).toStdString()}});
    return QString::fromStdString(list.dump());
  }

  std::vector<int> fds;
  std::vector<quint16> ports;
};

// The frame of a doPing call.
QByteArray dopingFrame(const QString& model, qint64 id) {
  ipc::Call call;
  call.op = ipc::Operation::DoPing;
  call.id = id;
  call.texts = {model};
  call.ints = {0};
  return ipc::encodeFrame(ipc::encodeCall(call));
}

// A doPing model of `size` bytes (give or take a few) whose records have no address: answered unchanged.
QString unprobedModel(int size) {
  return QStringLiteral("[{\"pad\":\"%1\"}]").arg(QString(size - 12, u'x'));
}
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
  // A coarse timer may fire up to 5 % early, and the elapsed time is truncated to whole milliseconds.
  EXPECT_GE(timer.elapsed(), 370);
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

  // Every change went out as a log line, in order, and nothing else did.
  EXPECT_EQ(client.logs, (QStringList{"process code: 1", "process code: 2", "process code: 3",
                                      "process code: 1", "process code: 2", "process code: 5",
                                      "process code: 7", "process code: 8", "process code: 0"}));
  // A client that connects later gets the later changes.
  RawClient fresh(socketPath());
  ASSERT_EQ(processCode(fresh), helperd::kIdle);
  client.logs.clear();
  client.ask(ipc::Operation::TestSetProcessCode, {}, {4});
  EXPECT_EQ(client.logs, QStringList{"process code: 4"});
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
      {"a call followed by more",
       ipc::encodeFrame(QByteArray(R"({"type":"call","op":"getVersion","id":16})") +
                        QByteArray("\0garbage", 8))},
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
    QByteArray answer;
    EXPECT_NE(bad.reader.next(&answer), ipc::FrameReader::Status::Frame) << name << ": answered";
    EXPECT_EQ(good.ask(ipc::Operation::GetVersion), std::optional<QString>(helperd::kHelperVersion)) << name;
  }
  EXPECT_EQ(daemon->clientCount(), 1);
}

TEST_F(DaemonTest, OnlyRootAndTheAllowedUsersAreServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const uid_t first = 65534, second = 65533, stranger = 65532;

  {
    // The socket file keeps everyone else out.
    startDaemon();
    EXPECT_EQ(runClientAs(first, socketPath()), kConnectRefused);
    // With the file opened up, the peer check still refuses.
    ::chmod(QFile::encodeName(socketPath()).constData(), 0666);
    EXPECT_EQ(runClientAs(first, socketPath()), kClosedWithoutReply);
    daemon.reset();
  }
  {
    // Every user allowed at installation is served, and nobody else.
    helperd::DaemonOptions options;
    options.allowedUids = {first, second};
    startDaemon(options);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 0007, 0u);
    EXPECT_EQ(runClientAs(first, socketPath()), kReplied);
    EXPECT_EQ(runClientAs(second, socketPath()), kReplied);
    EXPECT_EQ(runClientAs(stranger, socketPath()), kConnectRefused);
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
  // A list followed by more is not a list.
  EXPECT_EQ(client.ask(ipc::Operation::DoPing, {QStringLiteral("[{\"nodeId\":1}]") + QChar(0) + "junk"}, {0}),
            std::optional<QString>("[]"));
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
      // One host, written as such: IPv4 as a canonical dotted quad, IPv6 (any case, "::" once) in brackets.
      {"openc://[2001:DB8:0:0::7]:7001", std::make_pair("2001:db8::7", quint16(7001))},
      {"openc://[::1]:7", std::make_pair("::1", quint16(7))},
      {"openc://10.0.0.0:7", std::make_pair("10.0.0.0", quint16(7))},
      {"openc://255.255.255.254:7", std::make_pair("255.255.255.254", quint16(7))},
      // Broadcast, multicast and unspecified addresses are no host.
      {"openc://255.255.255.255:80", std::nullopt},
      {"openc://224.0.0.1:80", std::nullopt},
      {"openc://239.255.0.1:80", std::nullopt},
      {"openc://0.0.0.0:80", std::nullopt},
      {"openc://[::]:80", std::nullopt},
      {"openc://[ff02::1]:80", std::nullopt},
      {"openc://[FF05::2]:80", std::nullopt},
      // Other texts of an IPv4 address, which readers take in several ways.
      {"openc://127.1:80", std::nullopt},
      {"openc://2130706433:80", std::nullopt},
      {"openc://0x7f.0.0.1:80", std::nullopt},
      {"openc://0177.0.0.1:80", std::nullopt},
      {"openc://127.0.0.01:80", std::nullopt},
      {"openc://127.000.0.1:80", std::nullopt},
      {"openc://256.0.0.1:80", std::nullopt},
      {"openc://1.2.3.4.5:80", std::nullopt},
      {"openc://1.2.3.:80", std::nullopt},
      {"openc://1.2..3:80", std::nullopt},
      {"openc://[127.0.0.1]:80", std::nullopt},
      {"openc://[::ffff:127.0.0.1]:80", std::nullopt},
      {"openc://[::ffff:7f00:1]:80", std::nullopt},
      // IPv6 only in brackets, without a zone; the port without a leading zero.
      {"openc://::1:80", std::nullopt},
      {"openc://[fe80::1%eth0]:80", std::nullopt},
      {"openc://[1::2::3]:80", std::nullopt},
      {"openc://[::1]:080", std::nullopt},
      {"openc://127.0.0.1:080", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const std::optional<helperd::NodeAddress> got = helperd::parseNodeAddress(QString::fromLatin1(text));
    EXPECT_EQ(got.has_value(), expected.has_value()) << text;
    if (!got || !expected) continue;
    EXPECT_EQ(got->ip, QHostAddress(QString::fromLatin1(expected->first))) << text;
    EXPECT_EQ(got->port, expected->second) << text;
  }
}

TEST(PingList, KeepsTheTextAndOneRecordPerAddressAndWritesTheAnswersIntoIt) {
  struct Case {
    const char* model;
    // The elements found to have an address, and the answer each gets (mill; state, or -1 for none).
    std::vector<std::tuple<quint32, qint64, int>> answers;
    const char* answer;
  };
  const std::vector<Case> cases{
      // An answer replaces what the record had in its place, and adds what it lacked at its end; only
      // records with a readable "addr" of their own (by its last value) are probed.
      {R"([{"nodeId":1,"mill":{"a":[1,2]},"addr":"127.0.0.1:7","state":null},5,"x",[{"addr":"127.0.0.1:8"}],)"
       R"({"x":{"addr":"127.0.0.1:9"}},{"addr":"127.0.0.1:10","addr":7},{"addr":7,"addr":"127.0.0.1:11"},{}])",
       {{0, 12, 3}, {6, 40, -1}},
       R"([{"nodeId":1,"mill":12,"addr":"127.0.0.1:7","state":3},5,"x",[{"addr":"127.0.0.1:8"}],)"
       R"({"x":{"addr":"127.0.0.1:9"}},{"addr":"127.0.0.1:10","addr":7},{"addr":7,"addr":"127.0.0.1:11","mill":40},{}])"},
      // Unanswered records come back as they were, written compactly; numbers keep their text.
      {" [ {\"addr\" : \"[::1]:7\", \"w\": 1.50, \"s\":\"a\\\"\\u00e9\\n\\u0001\"} , null ] ",
       {{0, -1, -1}},
       "[{\"addr\":\"[::1]:7\",\"w\":1.50,\"s\":\"a\\\"\xc3\xa9\\n\\u0001\"},null]"},
      {R"([{"addr":"127.0.0.1:7"}])", {{0, 0, 255}}, R"([{"addr":"127.0.0.1:7","mill":0,"state":255}])"},
      // Not a list: nothing to probe, answered with an empty one.
      {R"({"addr":"127.0.0.1:7"})", {}, "[]"},
      {R"([{"addr":"127.0.0.1:7"},])", {}, "[]"},
      {"", {}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    helperd::PingList list = helperd::readPingList(QString::fromUtf8(c.model));
    ASSERT_EQ(list.targets.size(), c.answers.size());
    for (size_t i = 0; i < c.answers.size(); ++i) {
      const auto& [element, mill, state] = c.answers[i];
      EXPECT_EQ(list.targets[i].element, element);
      if (mill >= 0)
        list.targets[i].answer =
            ipc::UdpProbeAnswer{mill, state >= 0 ? std::optional<quint8>(quint8(state)) : std::nullopt};
    }
    EXPECT_EQ(helperd::writePingAnswer(list), c.answer);
  }
}

TEST(PingList, CountsAtLeastWhatItsAnswerTakesAsSent) {
  // Lists whose answer, written into a reply, grows most: quotes and backslashes the reply escapes, keys
  // whose short values answers replace (every time they stand), escapes the list writes back shorter.
  const std::string quotes(2000, '"');
  const std::string backslashes(2000, '\\');
  std::string escapedQuotes, escapedBackslashes, repeatedMill = R"({"addr":"127.0.0.1:7")";
  for (char c : quotes) escapedQuotes += std::string("\\") + c;
  for (char c : backslashes) escapedBackslashes += std::string("\\") + c;
  for (int i = 0; i < 500; ++i) repeatedMill += R"(,"mill":0,"state":0)";
  repeatedMill += "}";
  const std::vector<std::string> models{
      R"([{"addr":"127.0.0.1:7"}])",
      "[\"" + escapedQuotes + "\"," + R"({"addr":"127.0.0.1:7"}])",
      "[\"" + escapedBackslashes + R"(",{"addr":"127.0.0.1:7","s":"\u0001\n\t\u00e9"}])",
      "[" + repeatedMill + "]",
      "[" + repeatedMill + "," + repeatedMill + R"(,{},"\"\\"])",
      R"([{"mill":0,"addr":"[::1]:7","state":0},{"addr":"127.0.0.1:8"},{"addr":"127.0.0.1:9"}])",
      R"({"addr":"127.0.0.1:7"})",
  };
  for (const std::string& model : models) {
    SCOPED_TRACE(model.substr(0, 80));
    helperd::PingList list = helperd::readPingList(QString::fromStdString(model));
    // The longest answers: every address answered with the largest values.
    for (helperd::PingList::Target& target : list.targets)
      target.answer = ipc::UdpProbeAnswer{std::numeric_limits<qint64>::max(), quint8(255)};
    const QByteArray reply = ipc::encodeReplyWithinLimit(
        std::numeric_limits<qint64>::max(), QString::fromStdString(helperd::writePingAnswer(list)));
    EXPECT_LE(reply.size(), list.heldBytes());
    // And not far beyond it: the bound takes the list at about its answer's size.
    EXPECT_LE(list.heldBytes(), std::max<qint64>(2 * reply.size(), 4096) + list.runningBytes());
  }
}

TEST_F(DaemonTest, AClientThatReadsNothingIsHeldBackKeptAndGivenTheLatestProcessCode) {
  helperd::DaemonOptions options;
  options.testHooks = true;
  startDaemon(options);
  RawClient first(socketPath());
  ASSERT_EQ(processCode(first), helperd::kIdle);
  // Takes in at most a byte, so the daemon's replies to it wait in the daemon.
  QLocalSocket slow;
  slow.setReadBufferSize(1);
  slow.connectToServer(socketPath());
  ASSERT_TRUE(slow.waitForConnected(2000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon->clientCount() == 2; }, 3000));
  RawClient third(socketPath());
  ASSERT_EQ(processCode(third), helperd::kIdle);
  RawClient fourth(socketPath());
  ASSERT_EQ(processCode(fourth), helperd::kIdle);

  // Nine calls whose replies are about 1 MB each: the first reply fills what the daemon sends ahead, so
  // the others stay unread, in the client's own connection.
  ipc::Call call;
  call.op = ipc::Operation::DoPing;
  call.texts = {unprobedModel(1000 * 1000)};
  call.ints = {0};
  qint64 sent = 0;
  for (int i = 0; i < 9; ++i) {
    call.id = i + 1;
    const QByteArray frame = ipc::encodeFrame(ipc::encodeCall(call));
    sent += frame.size();
    slow.write(frame);
  }
  QTest::qWait(1000);
  EXPECT_GT(slow.bytesToWrite(), sent / 2) << "the daemon took in calls whose answers go unread";
  ASSERT_EQ(daemon->clientCount(), 4);
  first.logs.clear();

  // Every change of the process code goes to all four as a log line while they keep up; for the client
  // that reads nothing only the latest waits, and it stays connected. Sent at once, served one a turn.
  constexpr int kChanges = 20000;
  for (int i = 0; i < kChanges; ++i) first.call(ipc::Operation::TestSetProcessCode, {}, {3 + i % 2});
  // The event loop runs without pause (qWaitFor would sleep between its passes, and the daemon serves a
  // turn a pass).
  int replies = 0;
  QElapsedTimer timer;
  timer.start();
  while (replies < kChanges && timer.elapsed() < 30000) {
    QCoreApplication::processEvents();
    QByteArray payload;
    while (first.reader.next(&payload) == ipc::FrameReader::Status::Frame)
      replies += ipc::decodeDaemonMessage(payload)->kind == ipc::DaemonMessage::Kind::Reply;
  }
  EXPECT_EQ(replies, kChanges);
  EXPECT_EQ(daemon->clientCount(), 4);
  EXPECT_EQ(slow.state(), QLocalSocket::ConnectedState);
  for (RawClient* other : {&third, &fourth}) {
    EXPECT_EQ(processCode(*other), 4);
    EXPECT_LE(other->logs.size(), kChanges);
    EXPECT_EQ(other->logs.last(), "process code: 4");
  }

  // Once the slow client reads, it gets its answers and then the latest process code: a line or two, not
  // every change.
  slow.setReadBufferSize(0);
  ipc::FrameReader reader;
  int answers = 0;
  QStringList lines;
  (void)QTest::qWaitFor(
      [&] {
        reader.append(slow.readAll());
        QByteArray payload;
        while (reader.next(&payload) == ipc::FrameReader::Status::Frame) {
          const std::optional<ipc::DaemonMessage> m = ipc::decodeDaemonMessage(payload);
          if (m && m->kind == ipc::DaemonMessage::Kind::Reply) ++answers;
          if (m && m->kind == ipc::DaemonMessage::Kind::Log) lines.append(m->text.value_or(QString()));
        }
        return answers == 9 && !lines.isEmpty() && lines.last() == "process code: 4";
      },
      20000);
  EXPECT_EQ(answers, 9);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.last(), "process code: 4");
  EXPECT_LE(lines.size(), 100) << "every change waited for the client that did not read";
}

TEST_F(DaemonTest, AReplyThatWouldExceedTheFrameLimitIsAnsweredWithTheTooLargeError) {
  testing_udp::UdpResponders nodes({testing_udp::NodeSpec::after(0, QByteArray("\x53\x54\x46\x01\x07", 5))});
  startDaemon();
  RawClient client(socketPath());

  // Sixty answering records and one padding record: the call just fits in a frame, the answer (each
  // answered record gains "mill" and "state") would not.
  Json model = Json::array();
  for (int i = 0; i < 60; ++i)
    model.push_back(Json{{"addr", QStringLiteral("127.0.0.1:%1").arg(nodes.port(0)).toStdString()}});
  model.push_back(Json{{"pad", ""}});
  ipc::Call call;
  call.op = ipc::Operation::DoPing;
  call.id = 1;
  call.ints = {0};
  call.texts = {QString::fromStdString(model.dump())};
  const qsizetype room = qsizetype(ipc::kMaxFramePayload) - ipc::encodeCall(call).size() - 100;
  model.back()["pad"] = std::string(size_t(room), 'x');
  call.texts = {QString::fromStdString(model.dump())};
  ASSERT_LE(ipc::encodeCall(call).size(), qsizetype(ipc::kMaxFramePayload));
  client.sendPayload(ipc::encodeCall(call));

  const std::optional<ipc::DaemonMessage> answer = client.next(10000);
  ASSERT_TRUE(answer) << "no reply, or a frame over the limit";
  EXPECT_EQ(answer->kind, ipc::DaemonMessage::Kind::Reply);
  EXPECT_EQ(answer->id, 1);
  EXPECT_EQ(answer->error, std::optional<QString>(ipc::kReplyTooLarge));
  EXPECT_FALSE(answer->text);
  // The connection goes on.
  client.nextId = 2;
  EXPECT_EQ(client.ask(ipc::Operation::GetVersion), std::optional<QString>(helperd::kHelperVersion));
}

TEST_F(DaemonTest, AGoneClientsProbesStopAtOnce) {
  std::vector<testing_udp::NodeSpec> silent(8, testing_udp::NodeSpec::silent());
  testing_udp::UdpResponders nodes(silent);
  helperd::DaemonOptions options;
  options.probeTimeoutMs = 5000;
  options.maxProbes = 4;
  startDaemon(options);
  Json model = Json::array();
  for (size_t i = 0; i < 8; ++i)
    model.push_back(Json{{"addr", QStringLiteral("127.0.0.1:%1").arg(nodes.port(i)).toStdString()}});
  {
    RawClient client(socketPath());
    client.call(ipc::Operation::DoPing, {QString::fromStdString(model.dump())}, {0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon->probes().running() == 4; }, 3000));
    EXPECT_EQ(daemon->probes().waiting(), 4);
  }
  // Long before the probes' time-out: nothing runs or waits for the client that left.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return daemon->probes().running() == 0 && daemon->probes().waiting() == 0; }, 1000));
}

TEST_F(DaemonTest, AnotherUsersCrowdOfConnectionsLeavesRoomForRootAndTheOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const uid_t crowded = 65534, other = 65533;
  helperd::DaemonOptions options;
  options.allowedUids = {crowded, other};
  startDaemon(options);
  const QByteArray native = QFile::encodeName(socketPath());
  // One user opens as many connections as the daemon serves in all, and holds them.
  OtherUserProcess crowd(crowded, [native](int readyFd) {
    std::vector<int> held;
    for (int i = 0; i < helperd::kMaxClients; ++i) held.push_back(connectUnix(native));
    (void)!::write(readyFd, "r", 1);
    ::sleep(60);
  });
  ASSERT_TRUE(crowd.ready(10000));
  // The daemon takes in what it is given.
  QTest::qWait(500);
  EXPECT_LT(daemon->clientCount(), helperd::kMaxClients);

  RawClient root(socketPath());
  ASSERT_TRUE(root.connected);
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(root.ask(ipc::Operation::GetVersion), std::optional<QString>(helperd::kHelperVersion));
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_EQ(runClientAs(other, socketPath()), kReplied);
}

TEST_F(DaemonTest, IdleAndHalfSentConnectionsAreClosedWhileBusyOnesStay) {
  SilentPorts silent(1);
  helperd::DaemonOptions options;
  options.idleTimeoutMs = 500;
  options.frameTimeoutMs = 500;
  // A speed test of a silent address takes 3 x 400 ms: longer than the idle time.
  options.probeTimeoutMs = 400;
  startDaemon(options);
  RawClient idle(socketPath());
  RawClient halfHeader(socketPath());
  RawClient trickle(socketPath());
  RawClient busy(socketPath());
  RawClient pinging(socketPath());
  ASSERT_TRUE(idle.connected && halfHeader.connected && trickle.connected && busy.connected &&
              pinging.connected);
  halfHeader.sendRaw(QByteArray("\0\0", 2));
  ipc::Call version;
  version.op = ipc::Operation::GetVersion;
  version.id = 1;
  // A frame whose bytes keep coming, one at a time, too slowly to make a frame within its time.
  const QByteArray frame = ipc::encodeFrame(ipc::encodeCall(version));
  int sent = 6;
  trickle.sendRaw(frame.left(sent));
  const QString model = silent.model(1);
  pinging.call(ipc::Operation::DoPing, {model}, {0});

  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 2500) {
    ASSERT_EQ(busy.ask(ipc::Operation::GetVersion), std::optional<QString>(helperd::kHelperVersion));
    if (trickle.socket.state() == QLocalSocket::ConnectedState && sent < frame.size() - 1)
      trickle.sendRaw(frame.mid(sent++, 1));
    QTest::qWait(150);
  }
  EXPECT_TRUE(idle.closedByPeer(100));
  EXPECT_TRUE(halfHeader.closedByPeer(100));
  EXPECT_TRUE(trickle.closedByPeer(100));
  EXPECT_EQ(busy.socket.state(), QLocalSocket::ConnectedState);
  // Kept while its speed test ran: the answer came.
  EXPECT_EQ(pinging.reply(100), std::optional<QString>(model));
  EXPECT_EQ(daemon->clientCount(), 1);
}

TEST_F(DaemonTest, SpeedTestsBeyondTheirUsersBoundsAreRefusedAtOnce) {
  SilentPorts silent(4);
  helperd::DaemonOptions options;
  options.probeTimeoutMs = 5000;
  startDaemon(options);
  const auto queued = [&] { return daemon->probes().running() + daemon->probes().waiting(); };
  const auto refusedAtOnce = [](RawClient& client) {
    const qint64 id = client.nextId - 1;
    const std::optional<ipc::DaemonMessage> answer = client.next(1000);
    return answer && answer->id == id && answer->error == std::optional<QString>(ipc::kBusy);
  };
  RawClient first(socketPath());
  RawClient second(socketPath());

  // More addresses than one user may have queued: refused whole, nothing probed.
  first.call(ipc::Operation::DoPing, {silent.model(helperd::kMaxQueuedProbesPerUser + 1)}, {0});
  EXPECT_TRUE(refusedAtOnce(first));
  EXPECT_EQ(queued(), 0);

  // Up to the bound, over both connections of the user, taken; one more address refused.
  first.call(ipc::Operation::DoPing, {silent.model(helperd::kMaxQueuedProbesPerUser - 96)}, {0});
  second.call(ipc::Operation::DoPing, {silent.model(96)}, {0});
  ASSERT_TRUE(QTest::qWaitFor([&] { return queued() == helperd::kMaxQueuedProbesPerUser; }, 3000));
  second.call(ipc::Operation::DoPing, {silent.model(1)}, {0});
  EXPECT_TRUE(refusedAtOnce(second));
  EXPECT_EQ(second.socket.state(), QLocalSocket::ConnectedState);

  // The first connection's probes go with it; then the call text in progress is what runs out: calls of
  // one address padded to about 1 MB each, as many as fit in the bound.
  first.socket.abort();
  ASSERT_TRUE(QTest::qWaitFor([&] { return queued() == 96; }, 3000));
  Json padded = Json::parse(silent.model(1).toStdString());
  padded.push_back(Json{{"pad", std::string(1000 * 1000, 'x')}});
  const QString heavy = QString::fromStdString(padded.dump());
  const int fit = int((helperd::kMaxPingBytesPerUser - 10000) / (heavy.size() + 100));
  for (int i = 0; i < fit; ++i) second.call(ipc::Operation::DoPing, {heavy}, {0});
  ASSERT_TRUE(QTest::qWaitFor([&] { return queued() == 96 + fit; }, 5000));
  second.call(ipc::Operation::DoPing, {heavy}, {0});
  EXPECT_TRUE(refusedAtOnce(second));
  // Nothing else was answered: the calls taken are still probing.
  EXPECT_FALSE(second.next(300));
  EXPECT_EQ(queued(), 96 + fit);
}

TEST_F(DaemonTest, CallsArrivingTogetherAreServedOneATurn) {
  startDaemon();
  RawClient burst(socketPath());
  ASSERT_TRUE(burst.connected);
  // A send buffer large enough that all the calls reach the daemon together.
  const int size = 32 * 1024 * 1024;
  if (::setsockopt(int(burst.socket.socketDescriptor()), SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) !=
      0)
    GTEST_SKIP() << "needs the right to raise a socket's send buffer";
  // Eight speed tests of about 1 MB each, of many records cut short at the end: costly to read, then
  // answered at once with an empty list.
  constexpr int kCalls = 8;
  Json records = Json::array();
  while (records.size() < 75000) records.push_back(Json{{"n", 1}});
  std::string text = records.dump();
  text.pop_back();
  QByteArray calls;
  for (int i = 0; i < kCalls; ++i) calls += dopingFrame(QString::fromStdString(text), i + 1);

  // The longest the event loop went without a turn of its own while the calls were served.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  clock.start();
  ticker.start(2);
  burst.sendRaw(calls);
  ASSERT_EQ(burst.socket.bytesToWrite(), 0);
  int replies = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Counted, not read: the client's own work stays out of the time.
        QByteArray payload;
        while (burst.reader.next(&payload) == ipc::FrameReader::Status::Frame) ++replies;
        return replies == kCalls;
      },
      30000));
  const qint64 total = clock.elapsed();
  // Served one a turn, other clients come in between: no gap near the time of them all.
  EXPECT_LT(longest * 2, total) << longest << " of " << total << " ms";
}

TEST(SocketAccess, NeverFollowsALink) {
  QTemporaryDir dir;
  const QString target = dir.filePath("target");
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
  const QString link = dir.filePath("helper.sock");
  ASSERT_TRUE(QFile::link(target, link));
  QString error;
  EXPECT_FALSE(helperd::allowUsersOnSocket(link, {65534}, &error));
  EXPECT_TRUE(error.contains("not a socket")) << error.toStdString();
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(::getxattr(QFile::encodeName(target).constData(), "system.posix_acl_access", nullptr, 0), -1);
}

namespace {

// The helper daemon binary under a private root, started as a child process.
class HelperdBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A write to a connection the daemon closed fails rather than ending the test.
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(dir.isValid());
    root = dir.filePath("root");
    ASSERT_TRUE(QDir().mkpath(root));
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(root).constData(), 0755);
    ipc::names::setRootOverride(root);
    socketPath = ipc::names::socketPath();
    allowedUserPath = ipc::names::allowedUserPath();
    ipc::names::setRootOverride(std::nullopt);
  }
  void TearDown() override {
    if (process.state() != QProcess::NotRunning) {
      process.terminate();
      if (!process.waitForFinished(5000)) process.kill();
      process.waitForFinished(5000);
    }
  }

  void start(QStringList arguments = {}, int descriptorLimit = 0) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZARVO_DAEMON_ROOT", root);
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
      env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (!errorFile.isEmpty()) {
      process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
      process.setStandardErrorFile(errorFile);
    }
    if (descriptorLimit > 0)
      process.setChildProcessModifier([descriptorLimit] {
        const rlimit limit{rlim_t(descriptorLimit), rlim_t(descriptorLimit)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      });
    process.start(QStringLiteral(ZARVO_HELPERD_PATH), arguments);
    ASSERT_TRUE(process.waitForStarted(5000));
  }
  // Whether the daemon accepts connections within the time.
  bool listening(int timeoutMs = 10000) {
    return QTest::qWaitFor(
        [&] {
          QLocalSocket probe;
          probe.connectToServer(socketPath);
          return probe.waitForConnected(200);
        },
        timeoutMs);
  }

  // Writes the allowed users' file.
  void allowUsers(const std::vector<uid_t>& uids) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(allowedUserPath).absolutePath()));
    QFile users(allowedUserPath);
    ASSERT_TRUE(users.open(QIODevice::WriteOnly));
    for (const uid_t uid : uids) users.write(QByteArray::number(uid) + '\n');
  }
  // Ends the daemon as the service manager does; its exit code, or -1 when it did not end normally.
  int stop() {
    process.terminate();
    if (!process.waitForFinished(10000)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  QTemporaryDir dir{QStringLiteral("/tmp/hb-XXXXXX")};
  QString root;
  QString socketPath;
  QString allowedUserPath;
  QHash<QString, QString> extraEnvironment;
  // Where the daemon's standard error goes, when set.
  QString errorFile;
  QProcess process;
};

}  // namespace

TEST_F(HelperdBinaryTest, ALowDescriptorLimitNeitherDeafensNorSilencesTheDaemon) {
  std::vector<testing_udp::NodeSpec> silent(20, testing_udp::NodeSpec::silent());
  testing_udp::UdpResponders nodes(silent);
  // 64 descriptors: far fewer than the probes asked for below, plus a crowd of connections.
  start({"--probe-timeout-ms", "300"}, 64);
  ASSERT_TRUE(listening());

  RawClient client(socketPath);
  ASSERT_TRUE(client.connected);
  Json model = Json::array();
  for (size_t i = 0; i < 20; ++i)
    model.push_back(
        Json{{"nodeId", int(i)}, {"addr", QStringLiteral("127.0.0.1:%1").arg(nodes.port(i)).toStdString()}});
  const QString text = QString::fromStdString(model.dump());
  for (int i = 0; i < 4; ++i) client.call(ipc::Operation::DoPing, {text}, {0});
  QTest::qWait(100);
  // While the probes are out, more clients come than the daemon serves at once.
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 24; ++i) crowd.push_back(std::make_unique<RawClient>(socketPath));

  // Every speed test is answered: the silent nodes leave the list as it was.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(client.reply(20000), std::optional<QString>(text)) << i;
  crowd.clear();
  // And the daemon still listens: a new client is served once the crowd's connections are gone.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        RawClient late(socketPath);
        late.call(ipc::Operation::GetVersion);
        return late.reply(1000) == std::optional<QString>(helperd::kHelperVersion);
      },
      10000));
  EXPECT_EQ(process.state(), QProcess::Running);
}

TEST_F(HelperdBinaryTest, AsRootTheDaemonTakesNoRootThatOthersControl) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the check applies to a root daemon";
  const QByteArray native = QFile::encodeName(root);
  // Someone else's list of allowed users, planted in the root.
  QDir().mkpath(QFileInfo(allowedUserPath).absolutePath());
  QFile planted(allowedUserPath);
  ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
  planted.write("65534\n");
  planted.close();

  // The root itself, or the folder it lies in (whose owner could put a folder of their own in its place),
  // in someone else's hands.
  const QByteArray parent = QFile::encodeName(dir.path());
  struct Case {
    const char* name;
    const QByteArray& folder;
    uid_t owner;
    mode_t mode;
  };
  for (const Case& c :
       {Case{"owned by another user", native, 65534, 0755}, Case{"writable by others", native, 0, 0777},
        Case{"writable by the group", native, 0, 0775},
        Case{"parent owned by another user", parent, 65534, 0755},
        Case{"parent writable by others", parent, 0, 0777}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chown(c.folder.constData(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(c.folder.constData(), c.mode), 0);
    start();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socketPath));
    ASSERT_EQ(::chown(c.folder.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(c.folder.constData(), 0755), 0);
  }

  // A link to a proper folder counts as the one who may change the link.
  const QString link = dir.filePath("link");
  ASSERT_TRUE(QFile::link(root, link));
  ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
  {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZARVO_DAEMON_ROOT", link);
    QProcess linked;
    linked.setProcessEnvironment(env);
    linked.start(QStringLiteral(ZARVO_HELPERD_PATH), {});
    ASSERT_TRUE(linked.waitForFinished(10000));
    EXPECT_NE(linked.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socketPath));
  }

  // Owned by root and closed to others, in a root folder that others may add to but not rename in (sticky,
  // as /tmp is): served.
  ASSERT_EQ(::chmod(parent.constData(), 01777), 0);
  start();
  EXPECT_TRUE(listening());
}

TEST_F(HelperdBinaryTest, EveryUserInTheAllowedListIsServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  allowUsers({65534, 65533});
  start();
  ASSERT_TRUE(listening());
  EXPECT_EQ(runClientAs(65534, socketPath), kReplied);
  EXPECT_EQ(runClientAs(65533, socketPath), kReplied);
  EXPECT_EQ(runClientAs(65532, socketPath), kConnectRefused);
}

TEST_F(HelperdBinaryTest, RootAndEveryAllowedUserFindRoomHoweverManyUsersThereAre) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const QByteArray native = QFile::encodeName(socketPath);
  const QByteArray ask = versionFrame();
  for (const uid_t users : {64u, 65u}) {
    SCOPED_TRACE(users);
    std::vector<uid_t> uids;
    for (uid_t i = 0; i < users; ++i) uids.push_back(60000 + i);
    allowUsers(uids);
    start();
    ASSERT_TRUE(listening());
    // Every allowed user opens a connection and holds it, all at once.
    std::vector<std::unique_ptr<OtherUserProcess>> holders;
    for (const uid_t uid : uids)
      holders.push_back(std::make_unique<OtherUserProcess>(uid, [&native, &ask](int readyFd) {
        (void)!::write(readyFd, answered(connectUnix(native), ask) ? "y" : "n", 1);
        ::sleep(60);
      }));
    int served = 0;
    for (auto& holder : holders) served += holder->report(15000) == 'y';
    EXPECT_EQ(served, int(users));
    // Root still finds room.
    RawClient mine(socketPath);
    ASSERT_TRUE(mine.connected);
    EXPECT_EQ(mine.ask(ipc::Operation::GetVersion), std::optional<QString>(helperd::kHelperVersion));
    holders.clear();
    EXPECT_EQ(stop(), 0);
  }
}

// How an allowed user floods the daemon with connections.
enum class ConnectFlood {
  // Holds its share, then connects again and again: each of those is refused.
  BeyondItsShare,
  // Connects and sends a broken frame (a header of length 0, or a payload that is no call), again and
  // again: each of those is dropped.
  BrokenFrames,
};

class HelperdConnectFloodTest : public HelperdBinaryTest,
                                public ::testing::WithParamInterface<ConnectFlood> {};

INSTANTIATE_TEST_SUITE_P(Kinds, HelperdConnectFloodTest,
                         ::testing::Values(ConnectFlood::BeyondItsShare, ConnectFlood::BrokenFrames),
                         [](const ::testing::TestParamInfo<ConnectFlood>& info) {
                           return info.param == ConnectFlood::BeyondItsShare ? "BeyondItsShare"
                                                                             : "BrokenFrames";
                         });

TEST_P(HelperdConnectFloodTest, NeitherKeepsRootOutNorFloodsTheLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const ConnectFlood kind = GetParam();
  allowUsers({65534});
  errorFile = dir.filePath("daemon.log");
  start();
  ASSERT_TRUE(listening());
  const QByteArray native = QFile::encodeName(socketPath);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, native.constData(), sizeof(address.sun_path) - 1);

  // One allowed user connects again and again for 10 s, as fast as it can.
  constexpr int kFloodMs = 10000;
  OtherUserProcess flood(65534, [&native, &address, kind](int readyFd) {
    std::vector<int> held;
    if (kind == ConnectFlood::BeyondItsShare)
      for (int i = 0; i < helperd::kMaxClients; ++i) held.push_back(connectUnix(native));
    // A header announcing nothing, and a whole frame whose object is no call.
    static const char kBroken[2][6] = {{0, 0, 0, 0}, {0, 0, 0, 2, '{', '}'}};
    (void)!::write(readyFd, "r", 1);
    QElapsedTimer clock;
    clock.start();
    for (long round = 0; round < 1000L * 1000 * 1000 && clock.elapsed() < kFloodMs; ++round) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
          kind == ConnectFlood::BrokenFrames)
        (void)!::send(fd, kBroken[round % 2], round % 2 ? 6 : 4, MSG_NOSIGNAL);
      ::close(fd);
    }
    (void)!::write(readyFd, "d", 1);
    ::sleep(60);
  });
  ASSERT_EQ(flood.report(10000), 'r');

  // Meanwhile root connects as QLocalSocket does: again at once while the daemon's backlog is full.
  const QByteArray ask = versionFrame();
  std::vector<qint64> connectMs;
  int firstTry = 0;
  QElapsedTimer flooding;
  flooding.start();
  while (flooding.elapsed() < kFloodMs - 2000 && connectMs.size() < 30) {
    QElapsedTimer timer;
    timer.start();
    int fd = -1;
    for (int tries = 1; timer.elapsed() < 5000; ++tries) {
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        firstTry += tries == 1;
        break;
      }
      const bool full = errno == EAGAIN;
      ::close(fd);
      fd = -1;
      if (!full) break;
    }
    connectMs.push_back(fd >= 0 ? timer.elapsed() : 5000);
    ::fcntl(fd, F_SETFL, 0);
    EXPECT_TRUE(answered(fd, ask)) << "root's connection " << connectMs.size() << " was not served";
    ::close(fd);
    QTest::qWait(200);
  }
  ASSERT_EQ(flood.report(kFloodMs + 5000), 'd');
  ASSERT_EQ(stop(), 0);

  std::sort(connectMs.begin(), connectMs.end());
  ASSERT_FALSE(connectMs.empty());
  const qint64 median = connectMs[connectMs.size() / 2];
  QFile log(errorFile);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const qsizetype lines = log.readAll().count('\n');
  std::printf(
      "%s: %lld log lines; root's connects: median %lld ms, longest %lld ms, %d of %d at the first "
      "try\n",
      kind == ConnectFlood::BeyondItsShare ? "connect flood" : "broken-frame flood", qlonglong(lines),
      qlonglong(median), qlonglong(connectMs.back()), firstTry, int(connectMs.size()));
  // A few lines per kind of event and user, however long the flood: well under a thousand.
  EXPECT_LE(lines, 100);
  EXPECT_LE(median, 200);
}

TEST_F(HelperdBinaryTest, AtItsEndTheDaemonSendsNoneOfTheProbesStillQueued) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  allowUsers({65534});
  // The probes in flight stay so until the end.
  start({"--probe-timeout-ms", "5000"});
  ASSERT_TRUE(listening());
  DatagramCounter target;

  // Sixteen connections of one allowed user with 256 addresses each: as many as one user may have queued.
  Json model = Json::array();
  for (int i = 0; i < 256; ++i)
    model.push_back(Json{{"addr", QStringLiteral("127.0.0.1:%1").arg(target.port).toStdString()}});
  QByteArray frame = dopingFrame(QString::fromStdString(model.dump()), 1);
  const QByteArray native = QFile::encodeName(socketPath);
  OtherUserProcess queuer(65534, [&native, &frame](int readyFd) {
    std::vector<int> fds;
    for (int i = 0; i < 16; ++i) {
      fds.push_back(connectUnix(native));
      if (::write(fds.back(), frame.constData(), size_t(frame.size())) != frame.size()) ::_exit(1);
    }
    (void)!::write(readyFd, "r", 1);
    ::sleep(60);
  });
  ASSERT_EQ(queuer.report(10000), 'r');
  // The first probes are out and the rest wait: nothing more goes out until their time-out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return target.count >= 200; }, 5000)) << target.count;
  QTest::qWait(300);
  const int before = target.count;

  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(stop(), 0);
  const qint64 took = timer.elapsed();
  QTest::qWait(300);
  const int after = target.count - before;
  std::printf("at the end: %d datagrams after SIGTERM (%d before), exit after %lld ms\n", after, before,
              qlonglong(took));
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's leak check runs at the exit.
  constexpr int kExitMs = 3000;
#else
  constexpr int kExitMs = 1000;
#endif
  EXPECT_LT(took, kExitMs);
  EXPECT_LE(after, 256);
}

// The resident size of process `pid` in bytes, from /proc; 0 when unreadable.
qint64 residentBytes(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
  return 0;
}

TEST_F(HelperdBinaryTest, AnotherUsersFloodOfSpeedTestsHoldsUpNeitherRootNorTheDaemonsMemory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t flooder = 65534;
  allowUsers({65534});
  // Freed memory goes back at once rather than into the address sanitizer's quarantine, so the size
  // measured is what the daemon holds.
  extraEnvironment.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":quarantine_size_mb=4");
  start();
  ASSERT_TRUE(listening());
  // The daemon's memory, at most, while the flood lasts.
  constexpr qint64 kMemoryBound = 200 * 1024 * 1024;
  const qint64 pid = process.processId();
  qint64 largest = residentBytes(pid);
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] { largest = std::max(largest, residentBytes(pid)); });
  sampler.start(20);

  // Each of four connections: a speed test of 2000 silent addresses, then twelve of about 1 MB each.
  SilentPorts silent(16);
  QByteArray stream = dopingFrame(silent.model(2000), 1);
  const QByteArray large = dopingFrame(silent.model(30000), 2);
  ASSERT_LE(large.size(), qsizetype(ipc::kMaxFramePayload) + 4);
  for (int i = 0; i < 12; ++i) stream += large;
  const QByteArray native = QFile::encodeName(socketPath);
  OtherUserProcess flood(flooder, [&stream, &native, &large](int readyFd) {
    std::vector<int> fds;
    std::vector<qsizetype> written;
    for (int i = 0; i < 4; ++i) {
      fds.push_back(connectUnix(native));
      ::fcntl(fds.back(), F_SETFL, O_NONBLOCK);
      written.push_back(0);
    }
    bool reported = false;
    for (int round = 0; round < 200000; ++round) {
      bool all = true;
      qsizetype least = stream.size();
      for (size_t i = 0; i < fds.size(); ++i) {
        if (written[i] < stream.size()) {
          const ssize_t n =
              ::write(fds[i], stream.constData() + written[i], size_t(stream.size() - written[i]));
          if (n > 0) written[i] += n;
        }
        all = all && written[i] == stream.size();
        least = std::min(least, written[i]);
      }
      // Under way once every connection has sent its first large call.
      if (!reported && least > 2 * large.size()) {
        (void)!::write(readyFd, "r", 1);
        reported = true;
      }
      if (all) break;
      ::usleep(1000);
    }
    if (!reported) (void)!::write(readyFd, "r", 1);
    ::sleep(60);
  });
  ASSERT_TRUE(flood.ready(20000));

  // Meanwhile root's calls and root's one-address speed test are answered at once.
  testing_udp::UdpResponders node({testing_udp::NodeSpec::after(0, QByteArray("\x53\x54\x46\x01\x03", 5))});
  const QString mine = QString::fromStdString(
      Json::array({Json{{"addr", QStringLiteral("127.0.0.1:%1").arg(node.port(0)).toStdString()}}}).dump());
  // Root waits at most for one call of the flooding user each turn; the address sanitizer makes the read
  // of a 1 MB call several times slower.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kPromptMs = 4000;
#else
  constexpr int kPromptMs = 1500;
#endif
  RawClient root(socketPath);
  ASSERT_TRUE(root.connected);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    QElapsedTimer timer;
    timer.start();
    root.call(ipc::Operation::GetVersion);
    EXPECT_EQ(root.reply(2 * kPromptMs), std::optional<QString>(helperd::kHelperVersion));
    EXPECT_LT(timer.elapsed(), kPromptMs);
    timer.restart();
    root.call(ipc::Operation::DoPing, {mine}, {0});
    const std::optional<QString> answer = root.reply(2 * kPromptMs);
    EXPECT_LT(timer.elapsed(), kPromptMs);
    EXPECT_TRUE(answer);
    if (answer) {
      const Json list = Json::parse(answer->toStdString(), nullptr, false);
      EXPECT_TRUE(list.is_array() && list.size() == 1 && list[0]["state"] == 3)
          << answer->left(200).toStdString();
    }
    QTest::qWait(500);
  }
  QTest::qWait(1000);
  sampler.stop();
  // The flood did reach the daemon: its first speed tests are probing.
  EXPECT_TRUE(silent.reached());
  EXPECT_LT(largest, kMemoryBound) << largest / (1024 * 1024) << " MB";
  EXPECT_EQ(process.state(), QProcess::Running);
}

namespace {

// A field of /proc/<pid>/status in bytes ("VmHWM", the peak resident size, or "VmRSS"); 0 when unreadable.
qint64 statusBytes(qint64 pid, const QByteArray& field) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field + ':'))
      return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
  return 0;
}

qint64 monotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The 90th percentile of `samples` (nearest rank).
qint64 p90(std::vector<qint64> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[(samples.size() * 9 + 9) / 10 - 1];
}

// A speed-test list of about `size` bytes: `head` (records, without the brackets), then empty lists, which
// are cheap to send and cost many times their size once read into a tree.
QString paddedModel(const QString& head, int size) {
  QString text = QStringLiteral("[") + head;
  const int pads = (size - int(text.size())) / 3;
  text.reserve(text.size() + 3 * pads + 1);
  for (int i = 0; i < pads; ++i)
    text += (i == 0 && head.isEmpty()) ? QStringLiteral("[]") : QStringLiteral(",[]");
  return text + QStringLiteral("]");
}

}  // namespace

TEST_F(HelperdBinaryTest, TwoUsersFloodingBothWaysStayWithinTheMemoryBound) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  allowUsers({65534, 65533});
  // As in the test above: freed memory is given back rather than kept in the sanitizer's quarantine.
  extraEnvironment.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":quarantine_size_mb=4");
  // Queued speed tests stay queued for the whole flood.
  start({"--probe-timeout-ms", "5000"});
  ASSERT_TRUE(listening());
  const qint64 pid = process.processId();
  const qint64 before = statusBytes(pid, "VmHWM");

  // Each connection sends speed tests of about 1 MB padded with empty lists, in turn one with a silent
  // address (it stays queued) and one without (answered at once, with as long an answer), and reads
  // nothing.
  SilentPorts silent(1);
  const QString address = QStringLiteral("{\"addr\":\"127.0.0.1:%1\"}").arg(silent.ports[0]);
  const QByteArray queued = dopingFrame(paddedModel(address, 1000 * 1000), 1);
  const QByteArray answered = dopingFrame(paddedModel(QString(), 1000 * 1000), 2);
  ASSERT_LE(queued.size(), qsizetype(ipc::kMaxFramePayload) + 4);
  QByteArray stream;
  for (int i = 0; i < 4; ++i) stream += queued + answered;
  const QByteArray native = QFile::encodeName(socketPath);
  constexpr int kConnections = 32;
  constexpr qint64 kFloodMs = 6000;
  const auto flood = [&stream, &native](int readyFd) {
    std::vector<int> fds;
    std::vector<qsizetype> written(kConnections, 0);
    for (int i = 0; i < kConnections; ++i) {
      fds.push_back(connectUnix(native));
      if (fds.back() >= 0) ::fcntl(fds.back(), F_SETFL, O_NONBLOCK);
    }
    const qint64 end = monotonicMs() + kFloodMs;
    while (monotonicMs() < end) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0 || written[i] == stream.size()) continue;
        const ssize_t n = ::send(fds[i], stream.constData() + written[i], size_t(stream.size() - written[i]),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) written[i] += n;
        if (n < 0 && errno != EAGAIN) fds[i] = -1;  // closed by the daemon: beyond the user's share
      }
      ::usleep(2000);
    }
    qint64 total = 0;
    for (qsizetype w : written) total += w;
    (void)!::write(readyFd, &total, sizeof(total));
    ::sleep(60);
  };
  OtherUserProcess first(65534, flood);
  OtherUserProcess second(65533, flood);
  ASSERT_TRUE(first.ready(kFloodMs + 20000));
  ASSERT_TRUE(second.ready(20000));
  // Both users' calls did reach the daemon: far more than the socket buffers take.
  for (OtherUserProcess* user : {&first, &second}) {
    qint64 total = 0;
    ASSERT_EQ(::read(user->readyFd, &total, sizeof(total)), ssize_t(sizeof(total)));
    EXPECT_GT(total, 16 * 1000 * 1000) << "bytes sent";
  }
  EXPECT_TRUE(silent.reached());
  const qint64 peak = statusBytes(pid, "VmHWM");
  std::printf("daemon peak resident size: %lld MiB before the flood, %lld MiB with it\n",
              qlonglong(before >> 20), qlonglong(peak >> 20));
  EXPECT_LE(peak, 128 * 1024 * 1024) << (peak >> 20) << " MiB";
  EXPECT_EQ(process.state(), QProcess::Running);
  RawClient root(socketPath);
  EXPECT_EQ(root.ask(ipc::Operation::GetVersion), std::optional<QString>(helperd::kHelperVersion));

  // Once the users are gone, so is what their flood took (the sanitizer's allocator keeps more of it).
#if defined(__SANITIZE_ADDRESS__)
  constexpr qint64 kKept = 32 * 1024 * 1024;
#else
  constexpr qint64 kKept = 16 * 1024 * 1024;
#endif
  ::kill(first.pid, SIGKILL);
  ::kill(second.pid, SIGKILL);
  qint64 after = 0;
  (void)QTest::qWaitFor(
      [&] {
        after = statusBytes(pid, "VmRSS");
        return after < before + kKept;
      },
      5000);
  std::printf("after the flood: %lld MiB\n", qlonglong(after >> 20));
  EXPECT_LT(after, before + kKept) << (after >> 20) << " MiB";
}

TEST_F(HelperdBinaryTest, AnotherUsersCostlyCallsHoldUpNeitherRootsCallsNorItsSpeedTests) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  allowUsers({65534});
  start();
  ASSERT_TRUE(listening());

  // Speed tests of an empty list, each carrying an extra field the daemon ignores: an object of 95,000
  // keys, about 1 MB, costly to read into a tree.
  std::string extra = "{";
  for (int i = 0; i < 95000; ++i) extra += (i ? ",\"" : "\"") + std::to_string(10000 + i) + "\":0";
  extra += "}";
  const QByteArray call = QByteArray(R"({"args":{"isProxy":0,"model":"[]"},"extra":)") +
                          QByteArray::fromStdString(extra) +
                          QByteArray(R"(,"id":1,"op":"doPing","type":"call"})");
  ASSERT_LE(call.size(), qsizetype(ipc::kMaxFramePayload));
  const QByteArray frame = ipc::encodeFrame(call);
  const QByteArray native = QFile::encodeName(socketPath);
  // 32 connections sending such calls without pause, reading what comes back; a closed one is opened anew.
  OtherUserProcess flood(65534, [&frame, &native](int readyFd) {
    constexpr int kConnections = 32;
    std::vector<int> fds(kConnections, -1);
    std::vector<qsizetype> offsets(kConnections, 0);
    qint64 sent = 0;
    bool reported = false;
    char sink[65536];
    const qint64 start = monotonicMs();
    for (;;) {
      for (int i = 0; i < kConnections; ++i) {
        if (fds[i] < 0) {
          fds[i] = connectUnix(native);
          if (fds[i] < 0) continue;
          ::fcntl(fds[i], F_SETFL, O_NONBLOCK);
          offsets[i] = 0;
        }
        bool closed = false;
        while (::recv(fds[i], sink, sizeof(sink), MSG_DONTWAIT) > 0) {
        }
        const ssize_t n = ::send(fds[i], frame.constData() + offsets[i], size_t(frame.size() - offsets[i]),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          offsets[i] += n;
          if (offsets[i] == frame.size()) {
            offsets[i] = 0;
            ++sent;
          }
        } else if (n < 0 && errno != EAGAIN) {
          closed = true;
        }
        if (closed) {
          ::close(fds[i]);
          fds[i] = -1;
        }
      }
      if (!reported && (sent >= 2 * kConnections || monotonicMs() - start > 5000)) {
        (void)!::write(readyFd, "r", 1);
        reported = true;
      }
      ::usleep(500);
    }
  });
  ASSERT_TRUE(flood.ready(20000));

  testing_udp::UdpResponders node({testing_udp::NodeSpec::after(0, QByteArray("\x53\x54\x46\x01\x03", 5))});
  const QString mine = QString::fromStdString(
      Json::array({Json{{"addr", QStringLiteral("127.0.0.1:%1").arg(node.port(0)).toStdString()}}}).dump());
  constexpr int kRounds = 30;
  std::vector<qint64> calls, speedTests;
  RawClient tester(socketPath);
  ASSERT_TRUE(tester.connected);
  for (int round = 0; round < kRounds; ++round) {
    QElapsedTimer timer;
    timer.start();
    {
      RawClient root(socketPath);
      root.call(ipc::Operation::GetVersion);
      const std::optional<QString> version = root.reply(5000);
      calls.push_back(version == std::optional<QString>(helperd::kHelperVersion) ? timer.elapsed() : 99999);
    }
    timer.restart();
    tester.call(ipc::Operation::DoPing, {mine}, {0});
    const std::optional<QString> answer = tester.reply(5000);
    const Json list = Json::parse(answer.value_or(QString()).toStdString(), nullptr, false);
    speedTests.push_back(list.is_array() && list.size() == 1 && list[0]["state"] == 3 ? timer.elapsed()
                                                                                      : 99999);
    QTest::qWait(20);
  }
  std::printf(
      "during the flood, root's connect and getVersion: p90 %lld ms; one-address speed test: p90 %lld ms\n",
      qlonglong(p90(calls)), qlonglong(p90(speedTests)));
  EXPECT_LE(p90(calls), 250);
  EXPECT_LE(p90(speedTests), 250);
  EXPECT_EQ(process.state(), QProcess::Running);
}

TEST_F(HelperdBinaryTest, SpeedTestsProbeOnlyOneHostsAddressWrittenCanonically) {
  testing_udp::AnyAddressCatcher catcher;
  ASSERT_TRUE(catcher.ready());
  const QString port = QString::number(catcher.port);
  start({"--probe-timeout-ms", "200"});
  ASSERT_TRUE(listening());
  RawClient root(socketPath);
  ASSERT_TRUE(root.connected);

  // The addresses no probe may go to: answered at once and unchanged, nothing sent.
  QStringList refused{"255.255.255.255", "224.0.0.1",  "239.255.0.1", "0.0.0.0",
                      "127.1",           "2130706433", "0x7f.0.0.1",  "0177.0.0.1",
                      "127.0.0.01",      "[::]",       "[ff02::1]",   "[::ffff:127.0.0.1]"};
  // A network's own broadcast address reads as a host's; the probe's socket may not send it.
  for (const QHostAddress& broadcast : testing_udp::networkBroadcasts()) refused.append(broadcast.toString());
  for (const QString& host : std::as_const(refused)) {
    SCOPED_TRACE(host.toStdString());
    const QString model = QStringLiteral("[{\"addr\":\"%1:%2\"}]").arg(host, port);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(root.ask(ipc::Operation::DoPing, {model}, {0}), std::optional<QString>(model));
    // Probing takes three times the probe's time-out.
    EXPECT_LT(timer.elapsed(), 300) << "probed";
    QTest::qWait(20);
    EXPECT_EQ(catcher.received(), 0) << "datagrams sent";
  }
  // The same port by a host's address, of either family: probed, three times (the answer comes once all
  // three are out).
  for (const QString& host : QStringList{"127.0.0.1", "[::1]"}) {
    SCOPED_TRACE(host.toStdString());
    const QString model = QStringLiteral("[{\"addr\":\"%1:%2\"}]").arg(host, port);
    EXPECT_EQ(root.ask(ipc::Operation::DoPing, {model}, {0}), std::optional<QString>(model));
    EXPECT_EQ(catcher.received(), 3);
  }
}

namespace {

// Reads one whole frame's payload from the blocking connection `fd`; nothing when none came in time.
std::optional<QByteArray> readPayload(int fd, int timeoutMs) {
  ipc::FrameReader reader;
  const qint64 end = monotonicMs() + timeoutMs;
  char buffer[65536];
  for (;;) {
    QByteArray payload;
    if (reader.next(&payload) == ipc::FrameReader::Status::Frame) return payload;
    pollfd p{fd, POLLIN, 0};
    const qint64 left = end - monotonicMs();
    if (left <= 0 || ::poll(&p, 1, int(left)) != 1) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, std::min<size_t>(sizeof(buffer), size_t(reader.missing())));
    if (n <= 0) return std::nullopt;
    reader.append(QByteArray(buffer, qsizetype(n)));
  }
}

// The milliseconds until `frame`, sent on `fd`, is answered; -1 when it is not within the time.
qint64 answerMs(int fd, const QByteArray& frame, int timeoutMs = 10000) {
  const qint64 start = monotonicMs();
  if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size()) return -1;
  return readPayload(fd, timeoutMs) ? monotonicMs() - start : -1;
}

// For a child process: sends `frame` on a connection again and again, as fast as the daemon takes it,
// reading and dropping what comes back; reports on `readyFd` once it has sent one.
[[noreturn]] void floodWithCalls(const QByteArray& native, const QByteArray& frame, int readyFd) {
  const int fd = connectUnix(native);
  if (fd < 0) ::_exit(1);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  qsizetype offset = 0;
  bool reported = false;
  char sink[65536];
  // Waits on the connection rather than spinning, so the flood costs the daemon, not the machine.
  for (const qint64 end = monotonicMs() + 60000; monotonicMs() < end;) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 100) < 0) ::_exit(1);
    while (::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
    if (!(p.revents & POLLOUT)) continue;
    const ssize_t n =
        ::send(fd, frame.constData() + offset, size_t(frame.size() - offset), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) ::_exit(1);
    if (n > 0 && (offset += n) == frame.size()) {
      offset = 0;
      if (!reported) (void)!::write(readyFd, "r", 1);
      reported = true;
    }
  }
  ::_exit(0);
}

// Counts the TCP connections made to a port on 127.0.0.1, accepting them on a thread of its own.
class ConnectCounter {
 public:
  ConnectCounter() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd, 4096);
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] {
      while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        for (int client; (client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
          ++count;
          ::close(client);
        }
      }
    });
  }
  ~ConnectCounter() {
    stopping = true;
    acceptor.join();
    ::close(fd);
  }

  int fd = -1;
  quint16 port = 0;
  std::atomic<int> count{0};
  std::atomic<bool> stopping{false};
  std::thread acceptor;
};

// The frame of a buildProxy call to `proxy` (from `device`).
QByteArray buildProxyFrame(const QString& proxy, qint64 id,
                           const QString& device = QStringLiteral("device")) {
  ipc::Call call;
  call.op = ipc::Operation::BuildProxy;
  call.id = id;
  call.texts = {proxy, "user", "pwd", "debug", "/g/d", "/g/i", "/v/d", "/v/i", "id", device};
  call.ints = {1, 0};
  return ipc::encodeFrame(ipc::encodeCall(call));
}

// Frames as they come in on a connection, counted by kind; the last log line kept.
struct FrameTally {
  void feed(const char* bytes, qsizetype size) {
    buffer.append(bytes, size);
    qsizetype at = 0;
    while (buffer.size() - at >= 4) {
      const quint32 length = qFromBigEndian<quint32>(buffer.constData() + at);
      if (buffer.size() - at - 4 < qsizetype(length)) break;
      const std::optional<ipc::DaemonMessage> m = ipc::decodeDaemonMessage(buffer.mid(at + 4, length));
      if (m && m->kind == ipc::DaemonMessage::Kind::Log) {
        ++logs;
        lastLog = m->text.value_or(QString());
      } else if (m) {
        ++replies;
      }
      at += 4 + qsizetype(length);
    }
    buffer.remove(0, at);
  }
  // Takes in what `fd` has now, without waiting; false once the peer has closed the connection.
  bool drain(int fd) {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (n > 0) {
        feed(chunk, n);
        continue;
      }
      return n < 0 && errno == EAGAIN;
    }
  }

  QByteArray buffer;
  qint64 logs = 0;
  qint64 replies = 0;
  QString lastLog;
};

// Whether the peer of `fd` has closed the connection (what it sent may still wait unread).
bool closedByDaemon(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

}  // namespace

TEST_F(HelperdBinaryTest, ManyUsersFloodingSpeedTestsHoldUpNeitherRootsCallsNorItsSpeedTests) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  constexpr int kUsers = 60;
  std::vector<uid_t> uids;
  for (int i = 0; i < kUsers; ++i) uids.push_back(uid_t(61000 + i));
  allowUsers(uids);
  constexpr int kProbeTimeoutMs = 200;
  // Descriptors enough to keep every user its 16 probes, whatever the machine's own limit.
  start({"--probe-timeout-ms", QString::number(kProbeTimeoutMs)}, 4096);
  ASSERT_TRUE(listening());

  // Every user keeps its connection (one each, with this many users) sending speed tests of 256 silent
  // addresses without pause: each user's queue fills up and stays full, and the probes in flight are as
  // many as the daemon runs.
  SilentPorts silent(16);
  const QByteArray flood = dopingFrame(silent.model(256), 1);
  const QByteArray native = QFile::encodeName(socketPath);
  std::vector<std::unique_ptr<OtherUserProcess>> flooders;
  for (const uid_t uid : uids)
    flooders.push_back(std::make_unique<OtherUserProcess>(
        uid, [&native, &flood](int readyFd) { floodWithCalls(native, flood, readyFd); }));
  for (auto& flooder : flooders) ASSERT_TRUE(flooder->ready(20000));

  // Root's calls on a kept connection are answered at once all the while, as its queue fills.
  const int root = connectUnix(native);
  ASSERT_GE(root, 0);
  const QByteArray version = versionFrame();
  std::vector<qint64> calls;
  for (const qint64 end = monotonicMs() + 3000; monotonicMs() < end;) {
    const qint64 ms = answerMs(root, version);
    calls.push_back(ms < 0 ? 99999 : ms);
    ::usleep(20000);
  }
  EXPECT_TRUE(silent.reached());

  // Root's speed test of 16 silent addresses takes its own probing time: three time-outs one after
  // another, all 16 at once.
  SilentPorts rootsSilent(16);
  const qint64 sixteenMs = answerMs(root, dopingFrame(rootsSilent.model(16), 2));
  // And an answering node is timed at its answer's arrival, whatever else the daemon does meanwhile.
  testing_udp::UdpResponders node({testing_udp::NodeSpec::after(0)});
  const QString mine = QStringLiteral("[{\"addr\":\"127.0.0.1:%1\"}]").arg(node.port(0));
  ASSERT_EQ(::write(root, dopingFrame(mine, 3).constData(), size_t(dopingFrame(mine, 3).size())),
            dopingFrame(mine, 3).size());
  const std::optional<QByteArray> answer = readPayload(root, 10000);
  ::close(root);
  const std::optional<ipc::DaemonMessage> reply = ipc::decodeDaemonMessage(answer.value_or(QByteArray()));
  const Json list = Json::parse(reply && reply->text ? reply->text->toStdString() : "", nullptr, false);
  const qint64 mill =
      list.is_array() && list.size() == 1 && list[0].contains("mill") ? list[0]["mill"].get<qint64>() : -1;

  std::printf(
      "%d users flooding speed tests: root's getVersion p90 %lld ms, longest %lld ms (%zu calls); root's "
      "16-address speed test %lld ms; an answering node measured at %lld ms\n",
      kUsers, qlonglong(p90(calls)), qlonglong(*std::max_element(calls.begin(), calls.end())), calls.size(),
      qlonglong(sixteenMs), qlonglong(mill));
  // Root waits at most for one call of each other user (each a list to read); the address sanitizer makes
  // that read several times slower, and the probes' timers fire late by as much.
#if defined(__SANITIZE_ADDRESS__)
  constexpr qint64 kRoundMs = 1000;
#else
  constexpr qint64 kRoundMs = 400;
#endif
  EXPECT_LE(*std::max_element(calls.begin(), calls.end()), kRoundMs);
  EXPECT_GE(sixteenMs, 3 * kProbeTimeoutMs - 10);
  EXPECT_LT(sixteenMs, 3 * kProbeTimeoutMs + kRoundMs);
  EXPECT_GE(mill, 0);
  EXPECT_LT(mill, 100);
  flooders.clear();
  EXPECT_EQ(process.state(), QProcess::Running);
}

TEST_F(HelperdBinaryTest, AUsersSpeedTestsCountAtTheSizeOfTheirAnswersAsSent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  // Freed memory goes back at once rather than into the address sanitizer's quarantine.
  extraEnvironment.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":quarantine_size_mb=4");
  SilentPorts silent(1);
  // One silent address and a text of quotes: the reply escapes each quote and its backslash, so the
  // answer as sent is about twice the list.
  const QString model =
      QStringLiteral("[{\"addr\":\"127.0.0.1:%1\"},\"%2\"]")
          .arg(silent.ports[0])
          .arg(QString(2 * 130000, u'"').replace(QStringLiteral("\"\""), QStringLiteral("\\\"\\\"")));
  const QByteArray frame = dopingFrame(model, 1);
  const QByteArray native = QFile::encodeName(socketPath);
  for (const int users : {1, 100}) {
    SCOPED_TRACE(users);
    std::vector<uid_t> uids;
    for (int i = 0; i < users; ++i) uids.push_back(uid_t(62000 + i));
    allowUsers(uids);
    // Long enough for every call to be in before the first answer goes out.
    const int probeTimeoutMs = users == 1 ? 300 : 2500;
    start({"--probe-timeout-ms", QString::number(probeTimeoutMs)});
    ASSERT_TRUE(listening());
    const qint64 pid = process.processId();
    const qint64 before = statusBytes(pid, "VmRSS");
    // Root and the allowed users share the bound of what all speed tests hold.
    helperd::DaemonOptions options;
    options.allowedUids = std::set<uid_t>(uids.begin(), uids.end());
    const qint64 share = helperd::pingBytesPerUser(options);

    // Each user sends the list again and again on its connection and reads nothing until told: the calls
    // all come in before the first answer.
    const int calls = users == 1 ? 12 : 3;
    QByteArray stream;
    for (int i = 0; i < calls; ++i) stream += frame;
    struct Reader {
      std::unique_ptr<OtherUserProcess> process;
      int go = -1;
    };
    std::vector<Reader> readers;
    for (const uid_t uid : uids) {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      const int goFd = fds[0];
      readers.push_back({std::make_unique<OtherUserProcess>(
                             uid,
                             [&native, &stream, calls, goFd](int readyFd) {
                               const int fd = connectUnix(native);
                               if (::write(fd, stream.constData(), size_t(stream.size())) != stream.size())
                                 ::_exit(1);
                               (void)!::write(readyFd, "r", 1);
                               char go;
                               (void)!::read(goFd, &go, 1);
                               // What came back: answers, and short error replies.
                               qint64 answered[2] = {0, 0};
                               for (int i = 0; i < calls; ++i) {
                                 const std::optional<QByteArray> payload = readPayload(fd, 10000);
                                 if (payload && payload->size() > 1000) {
                                   ++answered[0];
                                   answered[1] += payload->size();
                                 }
                               }
                               (void)!::write(readyFd, answered, sizeof(answered));
                               ::sleep(60);
                             }),
                         fds[1]});
      ::close(goFd);
    }
    for (Reader& reader : readers) ASSERT_EQ(reader.process->report(20000), 'r');
    // The calls are all in and their probes answered (three time-outs): the answers wait, unread.
    QTest::qWait(3 * probeTimeoutMs + 500);
    const qint64 holding = statusBytes(pid, "VmRSS");
    qint64 most = 0;
    qint64 fewest = calls;
    for (Reader& reader : readers) {
      (void)!::write(reader.go, "g", 1);
      ::close(reader.go);
      qint64 answered[2] = {0, 0};
      ASSERT_TRUE(reader.process->ready(15000));
      ASSERT_EQ(::read(reader.process->readyFd, answered, sizeof(answered)), ssize_t(sizeof(answered)));
      most = std::max(most, answered[1]);
      fewest = std::min(fewest, answered[0]);
    }
    // What each user held, as sent, never went beyond its bound; and the bound takes one such list.
    EXPECT_LE(most, share);
    EXPECT_GE(fewest, 1);
    std::printf(
        "%d allowed users, lists of %lld bytes: a user held at most %lld bytes of answers (its bound %lld); "
        "the daemon grew by %lld MiB while they waited\n",
        users, qlonglong(model.size()), qlonglong(most), qlonglong(share),
        qlonglong((holding - before) >> 20));
    readers.clear();
    EXPECT_EQ(stop(), 0);
  }
}

TEST_F(HelperdBinaryTest, AUserTogglingItsNodeNeitherDropsRootNorFloodsTheNodeWithConnections) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  allowUsers({65534});
  start();
  ASSERT_TRUE(listening());
  const qint64 pid = process.processId();
  const qint64 before = statusBytes(pid, "VmHWM");
  ConnectCounter node;
  const QByteArray native = QFile::encodeName(socketPath);
  const QByteArray ask = versionFrame();

  // Root's connection is served, then not read for two seconds.
  const int rootFd = connectUnix(native);
  ASSERT_TRUE(answered(rootFd, ask));

  // The allowed user sends buildProxy with a node that answers, then with one that is unreadable, without
  // pause, reading what comes back.
  constexpr qint64 kFloodMs = 4000;
  const QByteArray pair = buildProxyFrame(QStringLiteral("openc://127.0.0.1:%1").arg(node.port), 1) +
                          buildProxyFrame(QStringLiteral("openc://nowhere:1"), 2);
  OtherUserProcess flood(65534, [&native, &pair](int readyFd) {
    const int fd = connectUnix(native);
    QByteArray stream;
    for (int i = 0; i < 64; ++i) stream += pair;
    (void)!::write(readyFd, "r", 1);
    FrameTally tally;
    qsizetype offset = 0;
    const qint64 end = monotonicMs() + kFloodMs;
    while (monotonicMs() < end) {
      const ssize_t n = ::send(fd, stream.constData() + offset, size_t(stream.size() - offset),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) offset = (offset + n) % stream.size();
      if (!tally.drain(fd)) break;
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 1);
    }
    const qint64 counts[2] = {tally.logs, tally.replies};
    (void)!::write(readyFd, counts, sizeof(counts));
    ::sleep(60);
  });
  ASSERT_EQ(flood.report(10000), 'r');
  ::usleep(2000 * 1000);

  // Root reads again: its connection is still served, and what waited for it is the latest state, not
  // every line.
  FrameTally rootTally;
  EXPECT_TRUE(rootTally.drain(rootFd)) << "root's connection was closed";
  const qint64 waiting = rootTally.logs;
  EXPECT_EQ(::write(rootFd, ask.constData(), size_t(ask.size())), ask.size());
  QElapsedTimer timer;
  timer.start();
  while (rootTally.replies == 0 && timer.elapsed() < 3000) {
    pollfd p{rootFd, POLLIN, 0};
    ::poll(&p, 1, 50);
    if (!rootTally.drain(rootFd)) break;
  }
  EXPECT_EQ(rootTally.replies, 1) << "root's call after its pause was not answered";

  qint64 counts[2] = {0, 0};
  ASSERT_TRUE(flood.ready(kFloodMs + 5000));
  ASSERT_EQ(::read(flood.readyFd, counts, sizeof(counts)), ssize_t(sizeof(counts)));
  const qint64 peak = statusBytes(pid, "VmHWM");
  const double seconds = kFloodMs / 1000.0;
  std::printf(
      "node toggling: %.0f log lines/s and %.0f replies/s to the flooding client, %.0f node connects/s, "
      "%lld lines waiting for root after 2 s unread, root %s; daemon peak %lld MiB (%lld MiB before)\n",
      counts[0] / seconds, counts[1] / seconds, node.count / seconds, qlonglong(waiting),
      rootTally.replies == 1 ? "served" : "lost", qlonglong(peak >> 20), qlonglong(before >> 20));
  // A user's node changes are paced: a few each second, not thousands.
  EXPECT_LE(node.count / seconds, 20.0);
  EXPECT_GT(node.count, 0);
  ::close(rootFd);
  EXPECT_EQ(process.state(), QProcess::Running);
}

TEST_F(HelperdBinaryTest, ConnectionsThatNeverReadHoldTheirBoundGetTheLatestStateAndStay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  allowUsers({65534});
  extraEnvironment.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":quarantine_size_mb=4");
  start({"--test-hooks"});
  ASSERT_TRUE(listening());
  const qint64 pid = process.processId();
  const qint64 before = statusBytes(pid, "VmHWM");
  const QByteArray native = QFile::encodeName(socketPath);

  // The allowed user: 30 connections that never read; 8 of them get speed-test answers of 450 KB each.
  constexpr int kConnections = 30;
  constexpr int kAnswers = 8;
  const QByteArray speedTest = dopingFrame(unprobedModel(450 * 1000), 1);
  const QByteArray ask = versionFrame();
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  OtherUserProcess holder(65534, [&native, &speedTest, &ask, &go](int readyFd) {
    std::vector<int> fds;
    for (int i = 0; i < kConnections; ++i) {
      fds.push_back(connectUnix(native));
      const QByteArray& frame = i < kAnswers ? speedTest : ask;
      if (::write(fds.back(), frame.constData(), size_t(frame.size())) != frame.size()) ::_exit(1);
    }
    (void)!::write(readyFd, "r", 1);
    char byte;
    (void)!::read(go[0], &byte, 1);
    // Still connected, every one; a connection without an answer to take has the latest process code last.
    qint64 open = 0;
    for (int fd : fds) open += !closedByDaemon(fd);
    FrameTally tally;
    for (pollfd p{fds.back(), POLLIN, 0}; ::poll(&p, 1, 300) == 1 && tally.drain(fds.back());) {
    }
    const qint64 report[2] = {open, tally.lastLog == QStringLiteral("process code: 4")};
    (void)!::write(readyFd, report, sizeof(report));
    ::sleep(60);
  });
  ::close(go[0]);
  ASSERT_EQ(holder.report(10000), 'r');

  // Root changes the process code 24,000 times on a connection it reads.
  RawClient root(socketPath);
  ASSERT_TRUE(root.connected);
  constexpr int kChanges = 24000;
  for (int i = 0; i < kChanges; ++i) root.call(ipc::Operation::TestSetProcessCode, {}, {3 + i % 2});
  int frames = 0;
  QElapsedTimer timer;
  timer.start();
  while (frames < kChanges && timer.elapsed() < 30000) {
    QCoreApplication::processEvents();
    QByteArray payload;
    while (root.reader.next(&payload) == ipc::FrameReader::Status::Frame) {
      const std::optional<ipc::DaemonMessage> m = ipc::decodeDaemonMessage(payload);
      if (m && m->kind == ipc::DaemonMessage::Kind::Reply) ++frames;
    }
  }
  EXPECT_EQ(frames, kChanges);
  QTest::qWait(500);
  const qint64 peak = statusBytes(pid, "VmHWM");
  const qint64 steady = statusBytes(pid, "VmRSS");
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  qint64 report[2] = {0, 0};
  ASSERT_TRUE(holder.ready(10000));
  ASSERT_EQ(::read(holder.readyFd, report, sizeof(report)), ssize_t(sizeof(report)));
  std::printf(
      "%d connections never reading, %d process-code changes, %d unread answers: peak %.1f MiB, steady %.1f "
      "MiB (%.1f MiB before); %lld of them still connected\n",
      kConnections, kChanges, kAnswers, peak / 1048576.0, steady / 1048576.0, before / 1048576.0,
      qlonglong(report[0]));
  EXPECT_EQ(report[0], kConnections) << "connections closed for output they did not ask for";
  EXPECT_EQ(report[1], 1) << "a connection did not get the latest process code";
  // What docs/daemon-protocol.md states for 31 connections and 2 users; the address sanitizer's shadow
  // memory and allocator add to every byte (the daemon starts at about 22 MiB there, not 12).
#if defined(__SANITIZE_ADDRESS__)
  constexpr qint64 kBound = 64 * 1024 * 1024;
#else
  constexpr qint64 kBound = 39 * 1024 * 1024;
#endif
  EXPECT_LE(peak, kBound) << (peak >> 20) << " MiB";
}

TEST_F(HelperdBinaryTest, ConnectionsHoldingOutputAreClosedWhenIdleLikeAnyOther) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  allowUsers({65534});
  constexpr int kIdleMs = 1500;
  start({"--idle-timeout-ms", QString::number(kIdleMs)});
  ASSERT_TRUE(listening());
  const QByteArray native = QFile::encodeName(socketPath);
  const QByteArray speedTest = dopingFrame(unprobedModel(900 * 1000), 1);
  const QByteArray ask = versionFrame();
  // The allowed user's connections: one leaves a speed-test answer unread and has calls waiting behind
  // it; one leaves a short reply unread; one calls and reads every 300 ms.
  OtherUserProcess user(65534, [&native, &speedTest, &ask](int readyFd) {
    const int holding = connectUnix(native);
    const int quiet = connectUnix(native);
    const int busy = connectUnix(native);
    QByteArray stream = speedTest;
    for (int i = 0; i < 3; ++i) stream += ask;
    ::fcntl(holding, F_SETFL, O_NONBLOCK);
    qsizetype offset = 0;
    if (::write(quiet, ask.constData(), size_t(ask.size())) != ask.size()) ::_exit(1);
    const qint64 end = monotonicMs() + 4 * kIdleMs;
    bool busyServed = true;
    while (monotonicMs() < end) {
      if (offset < stream.size()) {
        const ssize_t n = ::send(holding, stream.constData() + offset, size_t(stream.size() - offset),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) offset += n;
      }
      busyServed = busyServed && answered(busy, ask);
      ::usleep(300 * 1000);
    }
    const char report[3] = {char(closedByDaemon(holding)), char(closedByDaemon(quiet)), char(busyServed)};
    (void)!::write(readyFd, report, sizeof(report));
    ::sleep(60);
  });
  char report[3] = {0, 0, 0};
  ASSERT_TRUE(user.ready(4 * kIdleMs + 10000));
  ASSERT_EQ(::read(user.readyFd, report, sizeof(report)), ssize_t(sizeof(report)));
  EXPECT_TRUE(report[0]) << "a connection holding an unread answer outlived the idle time";
  EXPECT_TRUE(report[1]) << "an idle connection outlived the idle time";
  EXPECT_TRUE(report[2]) << "a connection in use was closed";
}

TEST_F(HelperdBinaryTest, HalfSentFramesDroppedAtTheirTimeOutAreLoggedTogether) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  allowUsers({65534});
  errorFile = dir.filePath("daemon.log");
  start({"--frame-timeout-ms", "300"});
  ASSERT_TRUE(listening());
  const QByteArray native = QFile::encodeName(socketPath);
  // Three waves of 30 connections that each send half a header and then nothing.
  constexpr int kWaves = 3;
  constexpr int kPerWave = 30;
  OtherUserProcess user(65534, [&native](int readyFd) {
    for (int wave = 0; wave < kWaves; ++wave) {
      std::vector<int> fds;
      for (int i = 0; i < kPerWave; ++i) {
        fds.push_back(connectUnix(native));
        (void)!::write(fds.back(), "\0\0", 2);
      }
      ::usleep(800 * 1000);
      for (int fd : fds) ::close(fd);
    }
    (void)!::write(readyFd, "d", 1);
    ::sleep(60);
  });
  ASSERT_EQ(user.report(20000), 'd');
  ASSERT_EQ(stop(), 0);
  QFile log(errorFile);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  const qsizetype lines = text.count("unfinished");
  std::printf("%d half-sent frames dropped: %lld log lines\n", kWaves * kPerWave, qlonglong(lines));
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 3) << text.toStdString();
}

TEST_F(HelperdBinaryTest, SighupEndsTheDaemonCleanlyAsSigtermDoes) {
  start();
  ASSERT_TRUE(listening());
  ASSERT_EQ(::kill(pid_t(process.processId()), SIGHUP), 0);
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by the signal";
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(socketPath)) << "the socket file was left behind";
}

// A service manager may end the daemon the moment its socket appears: each ending signal then ends it
// cleanly as well.
TEST_F(HelperdBinaryTest, AnEndingSignalAsSoonAsTheSocketAppearsEndsTheDaemonCleanly) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGTERM, SIGHUP, SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    start();
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(socketPath) && waited.elapsed() < 10000) ::usleep(100);
    ASSERT_TRUE(QFileInfo::exists(socketPath));
    ASSERT_EQ(::kill(pid_t(process.processId()), signal), 0);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by the signal";
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socketPath)) << "the socket file was left behind";
  }
}

TEST_F(HelperdBinaryTest, RootClosingAConnectionAndOpeningTheNextAtOnceIsNeverRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to list other users";
  // 32 allowed users besides root: every user's share is one connection.
  std::vector<uid_t> uids;
  for (uid_t i = 0; i < 32; ++i) uids.push_back(60000 + i);
  allowUsers(uids);
  start();
  ASSERT_TRUE(listening());
  const QByteArray native = QFile::encodeName(socketPath);
  const QByteArray ask = versionFrame();
  constexpr int kRounds = 500;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int fd = connectUnix(native);
    refused += !answered(fd, ask);
    ::close(fd);
  }
  std::printf("root reconnecting at once: %d of %d refused\n", refused, kRounds);
  EXPECT_EQ(refused, 0);
}

TEST_F(HelperdBinaryTest, ASecondDaemonLeavesTheSocketOfAStoppedOneWithAFullBacklog) {
  start();
  ASSERT_TRUE(listening());
  const pid_t first = pid_t(process.processId());
  struct stat original {};
  ASSERT_EQ(::stat(QFile::encodeName(socketPath).constData(), &original), 0);
  ASSERT_EQ(::kill(first, SIGSTOP), 0);
  // Fill the stopped daemon's backlog until a connect fails for want of room.
  const QByteArray native = QFile::encodeName(socketPath);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, native.constData(), sizeof(address.sun_path) - 1);
  std::vector<int> fillers;
  int lastError = 0;
  for (int i = 0; i < 10000; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      lastError = errno;
      ::close(fd);
      break;
    }
    fillers.push_back(fd);
  }
  const auto resume = qScopeGuard([&] {
    for (int fd : fillers) ::close(fd);
    ::kill(first, SIGCONT);
  });
  ASSERT_EQ(lastError, EAGAIN) << "the backlog did not fill: " << fillers.size() << " connections";

  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZARVO_DAEMON_ROOT", root);
  second.setProcessEnvironment(env);
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  second.start(QStringLiteral(ZARVO_HELPERD_PATH), {});
  ASSERT_TRUE(second.waitForStarted(5000));
  const bool ended = second.waitForFinished(5000);
  if (!ended) {
    second.terminate();
    second.waitForFinished(5000);
  }
  EXPECT_TRUE(ended) << "the second daemon took the socket";
  EXPECT_EQ(second.exitCode(), 1);
  struct stat now {};
  EXPECT_EQ(::stat(QFile::encodeName(socketPath).constData(), &now), 0) << "the socket file is gone";
  EXPECT_EQ(now.st_ino, original.st_ino) << "the socket file was replaced";

  // Once going again, the first daemon serves new clients at its path.
  for (int fd : fillers) ::close(fd);
  fillers.clear();
  ::kill(first, SIGCONT);
  RawClient late(socketPath);
  ASSERT_TRUE(late.connected);
  EXPECT_EQ(late.ask(ipc::Operation::GetVersion, {}, {}), std::optional<QString>(helperd::kHelperVersion));
}

TEST_F(HelperdBinaryTest, SpeedTestsMeasureIPv4AndIPv6NodesAlike) {
  const QHostAddress v6(QHostAddress::LocalHostIPv6);
  struct Case {
    const char* name;
    testing_udp::NodeSpec node;
    // The answer's delay, or -1: silent.
    int delayMs;
    // The state the answer gives, or -1: none.
    int state;
  };
  const std::vector<Case> cases = {
      {"IPv4", testing_udp::NodeSpec::after(0, QByteArray("\x53\x54\x46\x01\x03", 5)), 0, 3},
      {"IPv6", testing_udp::NodeSpec::after(0, QByteArray("\x53\x54\x46\x01\x04", 5)).on(v6), 0, 4},
      {"IPv4 after 120 ms", testing_udp::NodeSpec::after(120), 120, 0},
      {"IPv6 after 120 ms", testing_udp::NodeSpec::after(120).on(v6), 120, 0},
      {"IPv6, 4 bytes", testing_udp::NodeSpec::after(60, QByteArray("\x53\x54\x46\x01", 4)).on(v6), 60, -1},
      {"IPv6 silent", testing_udp::NodeSpec::silent().on(v6), -1, -1},
  };
  std::vector<testing_udp::NodeSpec> specs;
  for (const Case& c : cases) specs.push_back(c.node);
  testing_udp::UdpResponders nodes(specs);
  start({"--probe-timeout-ms", "300"});
  ASSERT_TRUE(listening());
  RawClient root(socketPath);
  ASSERT_TRUE(root.connected);

  Json model = Json::array();
  for (size_t i = 0; i < cases.size(); ++i) {
    const QHostAddress& ip = cases[i].node.bindAddress;
    const QString host =
        ip.protocol() == QAbstractSocket::IPv6Protocol ? "[" + ip.toString() + "]" : ip.toString();
    model.push_back(Json{{"nodeId", i + 1},
                         {"addr", QStringLiteral("%1:%2").arg(host).arg(nodes.port(i)).toStdString()}});
  }
  const std::optional<QString> reply =
      root.ask(ipc::Operation::DoPing, {QString::fromStdString(model.dump())}, {0});
  ASSERT_TRUE(reply);
  const Json answer = Json::parse(reply->toStdString());
  ASSERT_EQ(answer.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(nodes.received(i).size(), 3) << "probes sent";
    if (cases[i].delayMs < 0) {
      EXPECT_FALSE(answer[i].contains("mill"));
      continue;
    }
    ASSERT_TRUE(answer[i].contains("mill")) << "an answering node came back silent: " << answer[i].dump();
    EXPECT_GE(answer[i]["mill"].get<int>(), cases[i].delayMs - 2);
    EXPECT_LT(answer[i]["mill"].get<int>(), cases[i].delayMs + 200);
    if (cases[i].state >= 0)
      EXPECT_EQ(answer[i]["state"], cases[i].state);
    else
      EXPECT_FALSE(answer[i].contains("state"));
  }
}

namespace {

// The milliseconds until `frame`, sent on the blocking connection `fd`, is replied to (log lines that come
// first are skipped); -1 when no reply comes within the time.
qint64 replyMs(int fd, const QByteArray& frame, int timeoutMs) {
  const qint64 start = monotonicMs();
  if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size()) return -1;
  for (;;) {
    const qint64 left = start + timeoutMs - monotonicMs();
    const std::optional<QByteArray> payload = left > 0 ? readPayload(fd, int(left)) : std::nullopt;
    if (!payload) return -1;
    const std::optional<ipc::DaemonMessage> m = ipc::decodeDaemonMessage(*payload);
    if (m && m->kind == ipc::DaemonMessage::Kind::Reply) return monotonicMs() - start;
  }
}

// Whether the peer has read everything sent on the Unix stream connection `fd`.
bool readByPeer(int fd) {
  int unread = 0;
  return ::ioctl(fd, TIOCOUTQ, &unread) == 0 && unread == 0;
}

// The frame of a stop call.
QByteArray stopFrame() {
  ipc::Call call;
  call.op = ipc::Operation::Stop;
  return ipc::encodeFrame(ipc::encodeCall(call));
}

}  // namespace

TEST_F(HelperdBinaryTest, ALineOperationWaitingForItsTurnRunsWhenItsConnectionHasClosed) {
  start();
  ASSERT_TRUE(listening());
  ConnectCounter node;
  const QByteArray native = QFile::encodeName(socketPath);
  const QByteArray build = buildProxyFrame(QStringLiteral("openc://127.0.0.1:%1").arg(node.port), 1);
  RawClient watcher(socketPath);
  ASSERT_TRUE(watcher.connected);
  const auto processCode = [&watcher] {
    return watcher.ask(ipc::Operation::QueryProcessCode).value_or("-99").toInt();
  };

  // How the stop comes after a burst of builds, each on a connection of its own: 5 run at once, the others
  // one per 100 ms, and the stop's turn is after theirs. Its connection is closed at once.
  enum class Stop { OnAnotherConnection, BehindAWaitingBuildOnItsConnection };
  for (const Stop how : {Stop::OnAnotherConnection, Stop::BehindAWaitingBuildOnItsConnection}) {
    SCOPED_TRACE(how == Stop::OnAnotherConnection ? "on another connection" : "behind a waiting build");
    constexpr int kBuilds = 30;
    std::vector<int> burst;
    for (int i = 0; i < kBuilds; ++i) {
      burst.push_back(connectUnix(native));
      ASSERT_EQ(::write(burst.back(), build.constData(), size_t(build.size())), build.size());
    }
    // What each burst connection was sent: log lines, and the build's reply once it has run.
    std::map<int, FrameTally> tallies;
    const auto replied = [&tallies](int fd) {
      tallies[fd].drain(fd);
      return tallies[fd].replies > 0;
    };
    // The first are answered at once, the others wait for their turns. The stop goes once the daemon has
    // read every build: it serves a user's connections in turn, so the stop's turn is after theirs.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return std::count_if(burst.begin(), burst.end(), replied) >= helperd::LinePace::kBurst &&
                 std::all_of(burst.begin(), burst.end(), readByPeer);
        },
        10000));
    const QByteArray stop = stopFrame();
    if (how == Stop::OnAnotherConnection) {
      const int fd = connectUnix(native);
      ASSERT_EQ(::write(fd, stop.constData(), size_t(stop.size())), stop.size());
      ::close(fd);
    } else {
      // A connection whose build still waits.
      const auto waiting = std::find_if(burst.begin(), burst.end(), [&](int fd) { return !replied(fd); });
      ASSERT_NE(waiting, burst.end());
      ASSERT_EQ(::write(*waiting, stop.constData(), size_t(stop.size())), stop.size());
      ::close(*waiting);
      burst.erase(waiting);
    }
    // Every build runs, then the stop: the line ends and stays so.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::all_of(burst.begin(), burst.end(), replied); }, 15000));
    int code = -1;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          code = processCode();
          return code == helperd::kIdle;
        },
        3000))
        << "process code " << code;
    QTest::qWait(300);
    EXPECT_EQ(processCode(), int(helperd::kIdle));
    for (int fd : burst) ::close(fd);
  }
  EXPECT_GT(node.count, 0);
}

TEST_F(HelperdBinaryTest, CallsOfClosedConnectionsHoldNeitherTheDaemonsMemoryNorAnotherUsersLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  allowUsers({65534});
  extraEnvironment.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":quarantine_size_mb=4");
  start();
  ASSERT_TRUE(listening());
  const qint64 pid = process.processId();
  const qint64 before = statusBytes(pid, "VmHWM");
  ConnectCounter node;
  const QByteArray native = QFile::encodeName(socketPath);

  // The allowed user opens connections as fast as it can, each sending a build of about 60 KB (its device
  // text padded) and closing at once: each is kept to run in its turn as far as the user's queue goes, and
  // the rest waits in the connections (each counts against the user's share until taken in). Then it
  // sends a build on a connection it kept open: it waits behind the queue and those connections, not
  // behind every build sent.
  const QByteArray big =
      buildProxyFrame(QStringLiteral("openc://127.0.0.1:%1").arg(node.port), 1, QString(60000, u'x'));
  constexpr qint64 kFloodMs = 3000;
  const QByteArray ownBuild = buildProxyFrame(QStringLiteral("openc://127.0.0.1:%1").arg(node.port), 9);
  OtherUserProcess flood(65534, [&native, &big, &ownBuild](int readyFd) {
    const int kept = connectUnix(native);
    qint64 sent = 0;
    (void)!::write(readyFd, "r", 1);
    for (const qint64 end = monotonicMs() + kFloodMs; monotonicMs() < end;) {
      const int fd = connectUnix(native);
      if (fd < 0) continue;
      if (::send(fd, big.constData(), size_t(big.size()), MSG_NOSIGNAL) == big.size()) ++sent;
      ::close(fd);
    }
    const qint64 report[2] = {sent, replyMs(kept, ownBuild, 60000)};
    (void)!::write(readyFd, report, sizeof(report));
    ::sleep(60);
  });
  ASSERT_EQ(flood.report(10000), 'r');

  // Root's line operations meanwhile wait for nobody else's.
  const int rootFd = connectUnix(native);
  ASSERT_GE(rootFd, 0);
  const QByteArray rootBuild = buildProxyFrame(QStringLiteral("openc://127.0.0.1:%1").arg(node.port), 7);
  qint64 slowest = 0;
  for (const qint64 end = monotonicMs() + kFloodMs; monotonicMs() < end;) {
    const qint64 ms = replyMs(rootFd, rootBuild, 10000);
    ASSERT_GE(ms, 0) << "root's build was not answered";
    slowest = std::max(slowest, ms);
    QTest::qWait(300);
  }
  const qint64 peak = statusBytes(pid, "VmHWM");
  qint64 report[2] = {0, -1};
  ASSERT_TRUE(flood.ready(60000));
  ASSERT_EQ(::read(flood.readyFd, report, sizeof(report)), ssize_t(sizeof(report)));
  const auto [sent, ownMs] = report;
  std::printf(
      "closed connections with calls: %lld builds of %lld KB sent on connections closed at once in %lld ms; "
      "root's builds answered within %lld ms; the user's next build %lld ms; daemon peak %lld MiB (%lld MiB "
      "before)\n",
      qlonglong(sent), qlonglong(big.size() / 1024), qlonglong(kFloodMs), qlonglong(slowest),
      qlonglong(ownMs), qlonglong(peak >> 20), qlonglong(before >> 20));
  EXPECT_GT(sent, 1000);
  // Not behind the other user's queue (seconds), whatever the flood costs the event loop.
  EXPECT_LT(slowest, 2000);
  // Behind at most its queue and one call of each connection of its share, one turn per 100 ms.
  const qint64 turns = helperd::kMaxQueuedCallsPerUser + 32;
  EXPECT_GE(ownMs, 0) << "the user's own build was not answered";
  EXPECT_LT(ownMs, turns * helperd::LinePace::kIntervalMs + 5000);
  // The connections waiting to be taken in (the user's share) and the small queued calls: a few MiB.
  EXPECT_LT(peak - before, qint64(48) << 20);
  ::close(rootFd);
  EXPECT_EQ(process.state(), QProcess::Running);
}
