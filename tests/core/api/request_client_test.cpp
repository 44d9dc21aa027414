// The HTTP client against fake services on loopback: failover between the base addresses, the mapping of
// every kind of failure to its code and message, the shared headers and JSON bodies.
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>

#include "api_test_support.h"
#include "core/utils/app_paths.h"
#include "core/utils/logger_util.h"
#include "support/json_kinds.h"
#include "support/stored_state.h"

namespace {

const QString kPath = QStringLiteral("/api/app/client/check_user");
const Json kBusy = {{"code", 500}, {"msg", "busy"}};

QByteArray dump(const Json& json) {
  return QByteArray::fromStdString(json.dump());
}

// A loopback server that answers each request with the raw reply that `answer` gives for the request's
// head (request line and headers), and keeps every head it read. The fake's server library drops headers
// with empty values and cannot redirect, so these tests read and write the wire themselves.
class RawServer {
 public:
  explicit RawServer(std::function<QByteArray(const QByteArray& head)> answer) : _answer(std::move(answer)) {
    EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, buffer] {
          *buffer += socket->readAll();
          const qsizetype end = buffer->indexOf("\r\n\r\n");
          if (end < 0) return;
          const QByteArray head = buffer->left(end + 2);
          buffer->clear();
          heads.append(head);
          socket->write(_answer(head));
        });
      }
    });
  }

  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

  // The header's line as sent ("name: value"), or "<absent>".
  static QByteArray headerLine(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n'))
      if (line.toLower().startsWith(name + ":")) return line.trimmed();
    return "<absent>";
  }

  QList<QByteArray> heads;

 private:
  std::function<QByteArray(const QByteArray&)> _answer;
  QTcpServer _server;
};

QByteArray okReply() {
  const QByteArray body = R"({"code":0,"msg":"ok","data":null})";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// "http://0.0.0.0:<port>": reaches this machine on Linux, but is no loopback address, so it stands for a
// host elsewhere reached without TLS.
QString plainHttpElsewhere(int port) {
  return QStringLiteral("http://0.0.0.0:%1").arg(port);
}

TEST_F(ClientTest, AnsweredRequestReturnsThePayloadAndSendsTheSharedHeaders) {
  SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("tok-123"));
  const Outcome<CheckUserEntity> outcome = await<CheckUserEntity>([](auto ok, auto fail) {
    RequestClient::instance().post<CheckUserEntity>(kPath, std::nullopt, ok, fail);
  });
  ASSERT_TRUE(outcome.succeeded());
  ASSERT_TRUE(outcome.value.has_value());
  EXPECT_EQ(outcome.value->vipSecond, 86400);
  ASSERT_EQ(primary.requestCount(), 1);
  const RecordedRequest request = primary.requests().first();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("token"), "tok-123");
  EXPECT_EQ(request.header("ostype"), "4");
  EXPECT_TRUE(request.body.isEmpty());
  EXPECT_EQ(backup.requestCount(), 0);
  EXPECT_TRUE(client().retryHost().isEmpty());
}

TEST_F(ClientTest, WithoutAStoredTokenTheTokenHeaderIsSentEmpty) {
  RawServer server([](const QByteArray&) { return okReply(); });
  primaryBaseUrl = server.baseUrl();
  ASSERT_TRUE(post(kPath).succeeded());
  ASSERT_EQ(server.heads.size(), 1);
  EXPECT_EQ(RawServer::headerLine(server.heads[0], "token"), "token:");
  EXPECT_EQ(RawServer::headerLine(server.heads[0], "ostype"), "ostype: 4");
}

// Redirects of requests that carry the token are followed only within the origin they were sent to.
TEST_F(ClientTest, RedirectsCarryTheTokenOnlyWithinTheirOrigin) {
  SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("tok-redirect"));
  auto redirect = [](const QString& to) {
    return "HTTP/1.1 302 Found\r\nLocation: " + to.toUtf8() + "\r\nContent-Length: 0\r\n\r\n";
  };
  RawServer server([&](const QByteArray& head) {
    if (head.startsWith("GET /elsewhere ")) return redirect(backup.baseUrl() + kPath);
    if (head.startsWith("GET /here ")) return redirect(QStringLiteral("/moved"));
    return okReply();
  });
  auto get = [&](const QString& path) {
    return await<Json>([&](auto ok, auto fail) { client().get<Json>(server.baseUrl() + path, ok, fail); });
  };

  const Outcome<Json> elsewhere = get(QStringLiteral("/elsewhere"));
  ASSERT_TRUE(elsewhere.error.has_value());
  EXPECT_EQ(elsewhere.error->code, -1);
  EXPECT_EQ(backup.requestCount(), 0);

  EXPECT_TRUE(get(QStringLiteral("/here")).succeeded());
  ASSERT_EQ(server.heads.size(), 3);
  EXPECT_TRUE(server.heads[2].startsWith("GET /moved "));
  EXPECT_EQ(RawServer::headerLine(server.heads[2], "token"), "token: tok-redirect");
}

struct AddressCase {
  const char* address;
  bool service;
};

TEST(IsServiceAddress, AcceptsHttpsWithAHostAndPlainHttpOnlyToLoopback) {
  const QList<AddressCase> cases = {
      {"https://api1.zarvo.net", true},
      {"https://API.example:8443/base", true},
      {"https://10.1.2.3", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.8.9.10", true},
      {"http://[::1]:8080", true},
      {"http://localhost:3000", true},
      {"http://api1.zarvo.net", false},
      {"http://0.0.0.0:8080", false},
      {"http://10.1.2.3", false},
      {"http://localhost.example.com", false},
      {"HTTP://pay.example", false},
      {"pay.example", false},
      {"pay.example/api/payapi/pay", false},
      {"/api/app/client/check_user", false},
      {"", false},
      {"https://", false},
      {"https:///api", false},
      {"https:pay.example", false},
      {"ftp://127.0.0.1", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://bad host.example", false},
  };
  for (const AddressCase& c : cases)
    EXPECT_EQ(isServiceAddress(QString::fromUtf8(c.address)), c.service) << c.address;
}

// Addresses that fail the rule are never contacted: the request fails at once, without a retry.
TEST_F(ClientTest, AbsoluteAddressesThatAreNoServiceAddressesAreNotContacted) {
  SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("tok-kept"));
  const QList<QString> addresses = {
      plainHttpElsewhere(primary.port()) + kPath,
      QStringLiteral("ftp://127.0.0.1:%1").arg(primary.port()) + kPath,
      // A payment address without a scheme once went onto the end of the base address.
      QStringLiteral("pay.example/api/payapi/pay"),
  };
  for (const QString& address : addresses) {
    SCOPED_TRACE(address.toStdString());
    const Outcome<Json> outcome = post(address, Json{{"orderNo", 1}});
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->code, -1);
    EXPECT_EQ(outcome.error->message, QStringLiteral("未知错误"));
  }
  EXPECT_EQ(primary.requestCount() + backup.requestCount(), 0);
  EXPECT_TRUE(client().retryHost().isEmpty());
}

TEST_F(ClientTest, RecordBodiesAreWrittenWithEveryKeyAsJson) {
  ReqDeviceListEntity req;
  req.userName = QStringLiteral("+8613800000000");
  ReqReportPingEntity ping;
  ping.nodeId = 3;
  ping.dst = QStringLiteral("");
  ASSERT_TRUE(
      await<Json>([&](auto ok, auto fail) { client().post<Json>(kPath, req, ok, fail); }).succeeded());
  ASSERT_TRUE(
      await<Json>([&](auto ok, auto fail) { client().post<Json>(kPath, ping, ok, fail); }).succeeded());
  const QList<RecordedRequest> requests = primary.requests();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_TRUE(requests[0].header("Content-Type").startsWith("application/json"));
  EXPECT_EQ(requests[0].json(), Json::parse(R"({"userName":"+8613800000000"})"));
  EXPECT_EQ(requests[1].body, R"({"nodeId":3,"mill":null,"dst":"","mode":null})");
}

// Connection failure on the primary: the retry and every later request go to the backup; the next failure
// switches back to the primary address of that moment.
TEST_F(ClientTest, ConnectionFailureFailsOverToTheBackupThenBackToThePrimary) {
  primaryBaseUrl = refusedAddress();
  const Outcome<Json> first = post(kPath);
  ASSERT_TRUE(first.succeeded()) << (first.error ? first.error->message.toStdString() : "");
  EXPECT_EQ(backup.requestCount(), 1);
  EXPECT_EQ(client().retryHost(), backup.baseUrl());

  ASSERT_TRUE(post(kPath).succeeded());
  EXPECT_EQ(backup.requestCount(), 2);

  // The splash screen may replace the primary address meanwhile; the failover reads it when it happens.
  primaryBaseUrl = primary.baseUrl();
  backup.failNext(kPath, FakeReply::withStatus(500, dump(kBusy)));
  ASSERT_TRUE(post(kPath).succeeded());
  EXPECT_EQ(backup.requestCount(), 3);
  EXPECT_EQ(primary.requestCount(), 1);
  EXPECT_EQ(client().retryHost(), primary.baseUrl());
}

TEST_F(ClientTest, ServiceErrorIsReportedAtOnceWithoutRetry) {
  primary.failNext(kPath, FakeReply::serviceError(3, QStringLiteral("参数错误")));
  const Outcome<Json> outcome = post(kPath);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->code, 3);
  EXPECT_EQ(outcome.error->message, QStringLiteral("参数错误"));
  EXPECT_EQ(primary.requestCount(), 1);
  EXPECT_EQ(backup.requestCount(), 0);
  EXPECT_TRUE(client().retryHost().isEmpty());
}

TEST_F(ClientTest, RefusedOnBothAddressesReportsTheRetrysEnvelope) {
  primary.failNext(kPath, FakeReply::withStatus(500, dump(kBusy)));
  backup.failNext(kPath, FakeReply::withStatus(500, dump(kBusy)));
  const Outcome<Json> outcome = post(kPath);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->code, 500);
  EXPECT_EQ(outcome.error->message, QStringLiteral("busy"));
  EXPECT_EQ(primary.requestCount(), 1);
  EXPECT_EQ(backup.requestCount(), 1);
  EXPECT_EQ(client().retryHost(), backup.baseUrl());
}

TEST_F(ClientTest, Status204FailsOverAndThenReportsTheStatus) {
  primary.failNext(kPath, FakeReply::withStatus(204));
  backup.failNext(kPath, FakeReply::withStatus(204));
  const Outcome<Json> outcome = post(kPath);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->code, 204);
  EXPECT_EQ(outcome.error->message, QStringLiteral("未知错误"));
  EXPECT_EQ(backup.requestCount(), 1);
}

TEST_F(ClientTest, OnlyTheRetrysErrorIsReported) {
  primary.failNext(kPath, FakeReply::withStatus(500, dump(kBusy)));
  backup.failNext(kPath, FakeReply::withStatus(502, "Bad Gateway", "text/plain"));
  const Outcome<Json> outcome = post(kPath);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->code, -1);
  EXPECT_EQ(outcome.error->message, QStringLiteral("未知错误"));
}

TEST_F(ClientTest, AbsoluteAddressesNeverFailOver) {
  const QString refused = refusedAddress();
  const Outcome<Json> refusedOutcome = post(refused + kPath);
  ASSERT_TRUE(refusedOutcome.error.has_value());
  EXPECT_EQ(refusedOutcome.error->code, -1);
  EXPECT_TRUE(refusedOutcome.error->message.startsWith(QStringLiteral("The connection errored: ")))
      << refusedOutcome.error->message.toStdString();
  EXPECT_TRUE(refusedOutcome.error->message.endsWith(
      QStringLiteral(" This indicates an error which most likely cannot be solved by the library.")));
  EXPECT_TRUE(refusedOutcome.error->message.contains(QStringLiteral("refused"), Qt::CaseInsensitive));

  primary.failNext(kPath, FakeReply::withStatus(500, dump(kBusy)));
  const Outcome<Json> refusedReply = post(primary.baseUrl() + kPath);
  ASSERT_TRUE(refusedReply.error.has_value());
  EXPECT_EQ(refusedReply.error->code, 500);

  EXPECT_EQ(backup.requestCount(), 0);
  EXPECT_TRUE(client().retryHost().isEmpty());
}

// Two requests that fail together flip retryHost twice, so one retries on each address.
TEST_F(ClientTest, ConcurrentFailuresFlipTheAddressOnceEach) {
  primary.failNext(kPath, FakeReply::withStatus(500, dump(kBusy)), 2);
  auto done = std::make_shared<int>(0);
  auto errors = std::make_shared<int>(0);
  for (int i = 0; i < 2; ++i) {
    client().request<Json>(
        kPath, QStringLiteral("POST"), std::nullopt, [done](std::optional<Json>) { ++*done; },
        [done, errors](const ApiException&) {
          ++*done;
          ++*errors;
        });
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return *done == 2; }, 15000));
  EXPECT_EQ(*errors, 0);
  EXPECT_EQ(backup.requestCount(), 1);
  EXPECT_EQ(primary.requestCount(), 3);
  EXPECT_EQ(client().retryHost(), primary.baseUrl());
}

TEST_F(ClientTest, StoredApiUrlsReplaceTheAddressesWhenTheClientIsCreated) {
  FakeService stored;
  ASSERT_TRUE(stored.start());
  BaseInfoEntity info;
  info.apiUrls = QList<QString>{stored.baseUrl()};
  SpUtil::instance().setBaseInfo(info);
  primaryBaseUrl = RequestClient::builtInPrimaryBaseUrl;

  ASSERT_TRUE(post(kPath).succeeded());
  EXPECT_EQ(stored.requestCount(), 1);
  EXPECT_EQ(primaryBaseUrl, stored.baseUrl());
  EXPECT_EQ(backupBaseUrl, backup.baseUrl());  // one entry: the backup keeps its value
  EXPECT_EQ(client().baseUrl(), stored.baseUrl());

  // Later changes of the stored list do not move a client that exists.
  info.apiUrls = QList<QString>{primary.baseUrl(), backup.baseUrl()};
  SpUtil::instance().setBaseInfo(info);
  ASSERT_TRUE(post(kPath).succeeded());
  EXPECT_EQ(stored.requestCount(), 2);
  EXPECT_EQ(primary.requestCount(), 0);
}

TEST_F(ClientTest, TwoStoredApiUrlsReplaceBothAddresses) {
  BaseInfoEntity info;
  info.apiUrls = QList<QString>{backup.baseUrl(), primary.baseUrl(), QStringLiteral("http://127.0.0.1:1")};
  SpUtil::instance().setBaseInfo(info);
  ASSERT_TRUE(post(kPath).succeeded());
  EXPECT_EQ(primaryBaseUrl, backup.baseUrl());
  EXPECT_EQ(backupBaseUrl, primary.baseUrl());
  EXPECT_EQ(backup.requestCount(), 1);
}

// Entries of the stored list that fail the rule are dropped (each with a log line that never holds the
// token); the valid ones keep their order; with none left the addresses stay as they were.
TEST_F(ClientTest, StoredApiUrlsThatAreNoServiceAddressesAreIgnored) {
  FakeService stored;
  ASSERT_TRUE(stored.start());
  FakeService elsewhere;
  ASSERT_TRUE(elsewhere.start());
  const QString token = QStringLiteral("tok-%1").arg(QRandomGenerator::global()->generate());
  SpUtil::instance().putString(QStringLiteral("token"), token);
  const QString junk = QStringLiteral("junk-%1").arg(QRandomGenerator::global()->generate());
  const QString plain = plainHttpElsewhere(elsewhere.port());

  struct Case {
    const char* name;
    QList<QString> apiUrls;
    QString primary;  // the addresses afterwards
    QString backup;
  };
  const QList<Case> cases = {
      {"nothing valid",
       {plain, QString(), junk, QStringLiteral("https://")},
       primary.baseUrl(),
       backup.baseUrl()},
      {"one valid after junk", {QString(), plain, stored.baseUrl()}, stored.baseUrl(), backup.baseUrl()},
      {"two valid among junk",
       {junk, stored.baseUrl(), plain, primary.baseUrl()},
       stored.baseUrl(),
       primary.baseUrl()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client().resetForTesting();
    client().setTimeouts(shortTimeouts());
    primaryBaseUrl = primary.baseUrl();
    backupBaseUrl = backup.baseUrl();
    BaseInfoEntity info;
    info.apiUrls = c.apiUrls;
    SpUtil::instance().setBaseInfo(info);
    primary.clearRequests();
    stored.clearRequests();

    ASSERT_TRUE(post(kPath).succeeded());
    EXPECT_EQ(primaryBaseUrl, c.primary);
    EXPECT_EQ(backupBaseUrl, c.backup);
    EXPECT_EQ((c.primary == stored.baseUrl() ? stored : primary).requestCount(), 1);
    EXPECT_TRUE(client().retryHost().isEmpty());
  }
  EXPECT_EQ(elsewhere.requestCount(), 0);
  const QString log = test_support::logText();
  EXPECT_TRUE(log.contains(junk));
  EXPECT_TRUE(log.contains(plain));
  EXPECT_FALSE(log.contains(token));
}

struct FailureCase {
  const char* name;
  FakeReply reply;
  qint64 code;
  QString message;
};

// Every answer that is not a success, on an absolute address so that no retry hides it. Each request
// carries a body and reaches the service exactly once: Qt does not send it again after a dropped connection.
TEST_F(ClientTest, FailuresMapToTheirCodesAndMessages) {
  const QString unknown = QStringLiteral("未知错误");
  const QList<FailureCase> cases = {
      {"service error", FakeReply::serviceError(769, QStringLiteral("设备已达上限")), 769,
       QStringLiteral("设备已达上限")},
      {"service error with numeric msg", FakeReply::withStatus(200, R"({"code":"8","msg":12})"), 8,
       QStringLiteral("12")},
      {"malformed JSON", FakeReply::malformed(), -1, unknown},
      {"JSON that is no object", FakeReply::withStatus(200, "[1,2]"), -1, unknown},
      {"an envelope followed by more",
       FakeReply::withStatus(200, R"({"code":0,"msg":"ok","data":1})" + QByteArray("\0junk", 5)), -1,
       unknown},
      {"envelope as text/plain", FakeReply::withStatus(200, R"({"code":0,"msg":"ok"})", "text/plain"), -1,
       unknown},
      {"no code", FakeReply::withStatus(200, R"({"msg":"ok","data":1})"), -1, unknown},
      {"error without msg", FakeReply::withStatus(200, R"({"code":4})"), -1, unknown},
      {"status 201", FakeReply::withStatus(201, dump({{"code", 0}, {"msg", "ok"}})), 201, unknown},
      {"404 with envelope", FakeReply::withStatus(404, dump({{"code", 40}, {"msg", "gone"}})), 40,
       QStringLiteral("gone")},
      {"500 with text", FakeReply::withStatus(500, "oops", "text/plain"), -1, unknown},
      {"500 without msg", FakeReply::withStatus(500, R"({"code":500})"), -1, unknown},
      {"dropped connection", FakeReply::drop(), -1, unknown},
      // Nesting without end must not overflow the stack while the reply is read.
      {"JSON nested 100000 deep",
       FakeReply::withStatus(200, R"({"code":0,"data":)" + QByteArray(100000, '[') + QByteArray(100000, ']') +
                                      R"(,"msg":"ok"})"),
       -1, unknown},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client: Qt re-sends only on connections that have not used up their reconnect attempts.
    client().resetForTesting();
    client().setTimeouts(shortTimeouts());
    primary.clearRequests();
    primary.failNext(kPath, c.reply);
    const Outcome<Json> outcome = post(primary.baseUrl() + kPath, Json{{"userName", "a@example.com"}});
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->code, c.code);
    EXPECT_EQ(outcome.error->message, c.message);
    EXPECT_FALSE(outcome.badRequest);
    EXPECT_EQ(primary.requestCount(), 1);
    primary.resetReplies();
  }
  EXPECT_EQ(backup.requestCount(), 0);
}

TEST_F(ClientTest, SuccessWithoutPayloadGivesNothing) {
  primary.setReply(kPath, FakeReply::envelope(nullptr));
  const Outcome<CheckUserEntity> outcome = await<CheckUserEntity>([](auto ok, auto fail) {
    RequestClient::instance().post<CheckUserEntity>(kPath, std::nullopt, ok, fail);
  });
  ASSERT_TRUE(outcome.succeeded());
  EXPECT_FALSE(outcome.value.has_value());
}

// Whichever parser reads the reply, the untyped result holds each number in the kind its text gives it.
TEST_F(ClientTest, TheUntypedResultKeepsEachNumbersKind) {
  primary.setReply(
      kPath,
      FakeReply::withStatus(200, R"({"code":0,"msg":"ok","data":[-0,0,-1,18446744073709551615,-0.0,2.0]})"));
  const Outcome<Json> outcome = post(kPath);
  ASSERT_TRUE(outcome.succeeded());
  ASSERT_TRUE(outcome.value);
  EXPECT_EQ(withKinds(*outcome.value), "[i0,u0,i-1,u18446744073709551615,f-0.0,f2.0,]");
}

TEST_F(ClientTest, GetSendsNoBodyAndReadsScalars) {
  const QString path = QStringLiteral("/api/payapi/orderstate/9");
  primary.setReply(path, FakeReply::envelope("2"));
  const Outcome<qint64> outcome = await<qint64>(
      [&](auto ok, auto fail) { RequestClient::instance().get<qint64>(primary.baseUrl() + path, ok, fail); });
  ASSERT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.value, 2);
  const RecordedRequest request = primary.requests().first();
  EXPECT_EQ(request.method, "GET");
  EXPECT_TRUE(request.body.isEmpty());
}

// --- Large replies are read off the event loop ----------------------------------------------------------

// A list of purchase records of about `kilobytes` KB whose amounts are unreadable texts, so reading it
// prints diagnostic lines: they show on which thread the reply was read.
Json recordsWithUnreadableAmounts(int kilobytes, int count) {
  Json records = Json::array();
  for (int i = 1; i <= count; ++i)
    records.push_back({{"orderNo", "order " + std::to_string(i)}, {"rmbPay", "x"}, {"giveDay", i}});
  records[0]["padding"] = std::string(size_t(kilobytes) * 1024, 'x');
  return records;
}

struct ReadingThread {
  static inline std::atomic<QThread*> thread{nullptr};
  static inline std::atomic<int> holdMs{0};
  static void sink(const std::string&) {
    thread = QThread::currentThread();
    if (const int ms = holdMs.exchange(0)) QThread::msleep(ms);  // a slow read, once
  }
};

TEST_F(ClientTest, LargeRepliesAreReadOnAnotherThreadAndGiveTheSameRecords) {
  const QString big = QStringLiteral("/api/big");
  const QString small = QStringLiteral("/api/small");
  primary.setReply(big, FakeReply::envelope(recordsWithUnreadableAmounts(100, 50)));
  primary.setReply(small, FakeReply::envelope(recordsWithUnreadableAmounts(1, 50)));
  const auto previous = JsonConvert::setConsoleSink(&ReadingThread::sink);
  for (const QString& path : {big, small}) {
    ReadingThread::thread = nullptr;
    const Outcome<QList<PayRecordEntity>> outcome = await<QList<PayRecordEntity>>(
        [&](auto ok, auto fail) { RequestClient::instance().get<QList<PayRecordEntity>>(path, ok, fail); });
    ASSERT_TRUE(outcome.succeeded());
    ASSERT_TRUE(outcome.value);
    ASSERT_EQ(outcome.value->size(), 50);
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ((*outcome.value)[i].orderNo, QStringLiteral("order %1").arg(i + 1));
      EXPECT_EQ((*outcome.value)[i].giveDay, i + 1);
      EXPECT_FALSE((*outcome.value)[i].rmbPay) << "an unreadable amount leaves the field empty";
    }
    ASSERT_NE(ReadingThread::thread.load(), nullptr);
    if (path == big) {
      EXPECT_NE(ReadingThread::thread.load(), QThread::currentThread())
          << "a reply over 64 KB is read elsewhere";
    } else {
      EXPECT_EQ(ReadingThread::thread.load(), QThread::currentThread()) << "a small reply is read at once";
    }
  }
  JsonConvert::setConsoleSink(previous);
}

// CPU time this thread has used.
std::chrono::nanoseconds threadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A refused reply's body is read where a 2xx body of its size would be, and gives the same error as
// always. Reading a large one costs the event loop's thread next to nothing: far less than decoding it
// does, measured on the same thread.
TEST_F(ClientTest, LargeRefusedRepliesAreReadOnAnotherThreadAndGiveTheSameError) {
  const QString unknown = QStringLiteral("未知错误");
  client().setTimeouts(HttpTimeouts{});  // the fake sends half a megabyte in about a second
  Json numbers = Json::array();
  for (int i = 0; i < 100'000; ++i) numbers.push_back(i);
  const FailureCase cases[] = {
      {"large envelope",
       FakeReply::withStatus(503, dump({{"code", 503}, {"msg", "维护中"}, {"data", numbers}})), 503,
       QStringLiteral("维护中")},
      {"small envelope", FakeReply::withStatus(404, dump({{"code", 40}, {"msg", "gone"}})), 40,
       QStringLiteral("gone")},
      {"large text", FakeReply::withStatus(500, dump(numbers), "text/plain"), -1, unknown},
      {"large envelope without msg", FakeReply::withStatus(500, dump({{"code", 5}, {"data", numbers}})), -1,
       unknown},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.reply.body.size(), 0);
    const bool large = c.reply.body.size() > RequestClient::kLargeReplyBytes;
    // The body decoded into the error here, on this thread: what it reads as, and what that costs.
    auto begin = threadCpuTime();
    const ApiException direct = ApiException::from(
        std::make_exception_ptr(HttpClientError(HttpClientError::Kind::badResponse, {}, c.reply.status,
                                                decodeReplyBody(c.reply.body, c.reply.contentType))));
    const auto decoding = threadCpuTime() - begin;
    EXPECT_EQ(direct.code, c.code);
    EXPECT_EQ(direct.message, c.message);

    primary.failNext(kPath, c.reply);
    begin = threadCpuTime();
    // Waits in an event loop that never sleeps: the reply's pieces come in as fast as they are taken.
    std::optional<ApiException> error;
    QEventLoop loop;
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    client().request<Json>(
        primary.baseUrl() + kPath, QStringLiteral("POST"), std::nullopt,
        [&](std::optional<Json>) { loop.quit(); },
        [&](const ApiException& e) {
          error = e;
          loop.quit();
        });
    loop.exec();
    const auto spent = threadCpuTime() - begin;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->message, c.message);
    if (large && c.reply.contentType == "application/json") {
      EXPECT_LT(spent, decoding / 2) << "the event loop's thread spent " << spent.count() / 1000
                                     << " us on a reply whose decoding costs " << decoding.count() / 1000
                                     << " us";
    }
  }
}

TEST_F(ClientTest, OutcomesKeepTheOrderInWhichTheRepliesFinished) {
  const QString big = QStringLiteral("/api/big");
  const QString small = QStringLiteral("/api/small");
  primary.setReply(big, FakeReply::envelope(recordsWithUnreadableAmounts(100, 5)));
  FakeReply later = FakeReply::envelope(Json{{"vipSecond", 5}});
  later.stallBeforeReply = std::chrono::milliseconds(300);
  primary.setReply(small, later);
  const auto previous = JsonConvert::setConsoleSink(&ReadingThread::sink);
  ReadingThread::holdMs = 1200;  // the large reply is still being read when the small one arrives

  QStringList order;
  RequestClient::instance().get<QList<PayRecordEntity>>(
      big, [&](std::optional<QList<PayRecordEntity>>) { order << "big"; },
      [&](const ApiException&) { order << "big failed"; });
  RequestClient::instance().get<CheckUserEntity>(
      small, [&](std::optional<CheckUserEntity>) { order << "small"; },
      [&](const ApiException&) { order << "small failed"; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 10000));
  EXPECT_EQ(order, (QStringList{"big", "small"}));
  JsonConvert::setConsoleSink(previous);
}

TEST(JoinBaseAndPath, ReducesDoubledSlashesAfterTheScheme) {
  EXPECT_EQ(joinBaseAndPath("https://a.example", "/api/x"), "https://a.example/api/x");
  EXPECT_EQ(joinBaseAndPath("https://a.example/", "/api/x"), "https://a.example/api/x");
  EXPECT_EQ(joinBaseAndPath("http://127.0.0.1:80//", "//api//x"), "http://127.0.0.1:80/api/x");
  EXPECT_EQ(joinBaseAndPath("https://a.example", "/x?u=http://b"), "https://a.example/x?u=http://b");
}

}  // namespace
