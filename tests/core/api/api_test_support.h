#pragma once
// Shared set-up of the HTTP tests: open settings, two fake services as the primary and backup addresses,
// a fresh RequestClient with short time-outs, and a helper that waits for one call's outcome.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTest>
#include <memory>
#include <optional>

#include "core/api/api_exception.h"
#include "core/api/request_client.h"
#include "core/utils/sp_util.h"
#include "fakes/fake_service.h"

// What one service call ended with.
template <class T>
struct Outcome {
  bool finished = false;
  int calls = 0;  // how often a callback ran; must be 1
  std::optional<T> value;
  std::optional<ApiException> error;
  bool badRequest = false;  // the error was a BadRequestException

  bool succeeded() const { return finished && !error; }
};

// Starts a call with a success and an error callback and waits until one of them ran.
template <class T, class Start>
Outcome<T> await(Start start, int timeoutMs = 15000) {
  auto outcome = std::make_shared<Outcome<T>>();
  start(
      [outcome](std::optional<T> value) {
        outcome->finished = true;
        ++outcome->calls;
        outcome->value = std::move(value);
      },
      [outcome](const ApiException& error) {
        outcome->finished = true;
        ++outcome->calls;
        outcome->error = error;
        outcome->badRequest = dynamic_cast<const BadRequestException*>(&error) != nullptr;
      });
  EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->finished; }, timeoutMs)) << "the call never completed";
  // A second callback would come on a later turn of the event loop.
  QTest::qWait(20);
  EXPECT_EQ(outcome->calls, 1);
  return *outcome;
}

// A loopback address where nothing listens: connections are refused.
inline QString refusedAddress() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  const quint16 port = server.serverPort();
  server.close();
  return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

inline void openSettings() {
  SpUtil& settings = SpUtil::instance();
  if (!settings.isOpen()) {
    settings.init();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings.isOpen(); }, 10000));
  }
  settings.remove(QStringLiteral("token"));
  settings.remove(storeKey(StoreKeys::baseInfo));
}

// Time-outs short enough for tests, long enough for a loaded machine to answer in time.
inline HttpTimeouts shortTimeouts() {
  HttpTimeouts timeouts;
  timeouts.connect = std::chrono::milliseconds(1500);
  timeouts.send = std::chrono::milliseconds(1500);
  timeouts.receive = std::chrono::milliseconds(1500);
  return timeouts;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openSettings();
    ASSERT_TRUE(primary.start());
    ASSERT_TRUE(backup.start());
    primaryBaseUrl = primary.baseUrl();
    backupBaseUrl = backup.baseUrl();
    client().resetForTesting();
    client().setTimeouts(shortTimeouts());
  }

  void TearDown() override {
    client().resetForTesting();
    // The reset hands the network manager to deleteLater; after the last test no event loop runs to
    // delete it, and the sanitizer build would report it as leaked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    primaryBaseUrl = RequestClient::builtInPrimaryBaseUrl;
    backupBaseUrl = RequestClient::builtInBackupBaseUrl;
  }

  static RequestClient& client() { return RequestClient::instance(); }

  // A POST of the untyped result to a relative path.
  Outcome<Json> post(const QString& path, const std::optional<Json>& data = std::nullopt) {
    return await<Json>([&](auto onSuccess, auto onError) {
      client().request<Json>(path, QStringLiteral("POST"), data, onSuccess, onError);
    });
  }

  FakeService primary;
  FakeService backup;
};
