// The three time-outs of the HTTP client, told apart, against fakes that stall in each phase.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "api_test_support.h"

namespace {

using namespace std::chrono_literals;

const QString kPath = QStringLiteral("/api/app/client/check_user");

class TimeoutTest : public ClientTest {
 protected:
  void setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds send,
                   std::chrono::milliseconds receive) {
    HttpTimeouts timeouts;
    timeouts.connect = connect;
    timeouts.send = send;
    timeouts.receive = receive;
    client().setTimeouts(timeouts);
  }

  static void expectTimeout(const Outcome<Json>& outcome, const QString& message) {
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->code, -1);
    EXPECT_EQ(outcome.error->message, message);
    EXPECT_TRUE(outcome.badRequest);
  }
};

TEST_F(TimeoutTest, DefaultsAreTwentyTenAndTenSeconds) {
  const HttpTimeouts defaults;
  EXPECT_EQ(defaults.connect, 20s);
  EXPECT_EQ(defaults.send, 10s);
  EXPECT_EQ(defaults.receive, 10s);
}

TEST_F(TimeoutTest, ConnectionNotMadeInTimeIsAConnectTimeout) {
  HangingListener hanging;
  setTimeouts(500ms, 5s, 5s);
  QElapsedTimer elapsed;
  elapsed.start();
  expectTimeout(post(hanging.baseUrl() + kPath), QStringLiteral("连接超时"));
  EXPECT_GE(elapsed.elapsed(), 450);
  EXPECT_LT(elapsed.elapsed(), 4000);
}

TEST_F(TimeoutTest, ConnectTimeoutOnThePrimaryFailsOverToTheBackup) {
  HangingListener hanging;
  primaryBaseUrl = hanging.baseUrl();
  setTimeouts(500ms, 5s, 5s);
  ASSERT_TRUE(post(kPath).succeeded());
  EXPECT_EQ(backup.requestCount(), 1);
  EXPECT_EQ(client().retryHost(), backup.baseUrl());
}

// The server never reads the body, so a body far larger than the socket buffers stops moving.
TEST_F(TimeoutTest, BodyNotSentInTimeIsASendTimeout) {
  primary.setReply(kPath, FakeReply::stallUnread(20s));
  setTimeouts(5s, 700ms, 5s);
  const Json big = {{"blob", std::string(48 * 1024 * 1024, 'x')}};
  expectTimeout(post(primary.baseUrl() + kPath, big), QStringLiteral("请求超时"));
}

TEST_F(TimeoutTest, ReplyThatDoesNotBeginIsAReceiveTimeout) {
  primary.setReply(kPath, FakeReply::stall(20s));
  setTimeouts(5s, 5s, 700ms);
  QElapsedTimer elapsed;
  elapsed.start();
  expectTimeout(post(primary.baseUrl() + kPath), QStringLiteral("响应超时"));
  EXPECT_LT(elapsed.elapsed(), 4000);
}

TEST_F(TimeoutTest, BodyThatPausesTooLongIsAReceiveTimeout) {
  primary.setReply(kPath, FakeReply::pause(20s));
  setTimeouts(5s, 5s, 700ms);
  expectTimeout(post(primary.baseUrl() + kPath), QStringLiteral("响应超时"));
}

TEST_F(TimeoutTest, ReceiveTimeoutOnBothAddressesIsReportedOnce) {
  primary.setReply(kPath, FakeReply::stall(20s));
  backup.setReply(kPath, FakeReply::stall(20s));
  setTimeouts(5s, 5s, 700ms);
  expectTimeout(post(kPath), QStringLiteral("响应超时"));
  EXPECT_EQ(primary.requestCount(), 1);
  EXPECT_EQ(backup.requestCount(), 1);
}

// Each phase has its own timer: a slow start and a pause, each shorter than the receive time-out but
// longer than the connect and send time-outs, add up to more than the receive time-out and still succeed.
TEST_F(TimeoutTest, TimersRestartPerPhaseAndPerPieceOfTheBody) {
  FakeReply slow = FakeReply::stall(900ms);
  slow.pauseInBody = 900ms;
  primary.setReply(kPath, slow);
  setTimeouts(300ms, 300ms, 1500ms);
  const Outcome<Json> outcome = post(primary.baseUrl() + kPath, Json{{"a", 1}});
  ASSERT_TRUE(outcome.succeeded()) << (outcome.error ? outcome.error->message.toStdString() : "");
  ASSERT_TRUE(outcome.value.has_value());
  EXPECT_EQ((*outcome.value)["vipSecond"], 86400);
}

TEST_F(TimeoutTest, UploadThatCannotBeSentFailsAs273) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("big.log"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.resize(48 * 1024 * 1024);
  file.close();
  const QString upload = QStringLiteral("/api/upload");
  primary.setReply(upload, FakeReply::stallUnread(20s));
  setTimeouts(5s, 700ms, 5s);
  const Outcome<UploadFileEntity> outcome = await<UploadFileEntity>([&](auto ok, auto fail) {
    client().uploadFile<UploadFileEntity>(primary.baseUrl() + upload, path, QStringLiteral("big.log"), ok,
                                          fail);
  });
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->code, 273);
  EXPECT_EQ(outcome.error->message, QStringLiteral("未知错误"));
}

}  // namespace
