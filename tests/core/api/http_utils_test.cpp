// The service-call runner: overlay, error hand-off, the expired-token path and error mapping.
#include <gtest/gtest.h>

#include <QTest>

#include "api_test_support.h"
#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/common/event_bus.h"
#include "core/utils/loading_overlay.h"

namespace {

struct Recorder {
  int calls = 0;
  std::optional<ApiException> error;
  ApiErrorCallback callback() {
    return [this](const ApiException& e) {
      ++calls;
      error = e;
    };
  }
};

class HttpUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openSettings();
    LoadingOverlay::dismiss();
    loginRequests = 0;
    _listener = eventBus.on(Events::goLoginPage, [this](const std::any& argument) {
      ++loginRequests;
      loginArgumentEmpty = !argument.has_value();
    });
  }
  void TearDown() override {
    eventBus.off(Events::goLoginPage, _listener);
    LoadingOverlay::dismiss();
  }

  int loginRequests = 0;
  bool loginArgumentEmpty = false;

 private:
  EventBus::Listener _listener;
};

TEST_F(HttpUtilsTest, OverlayIsShownWithAClearMaskWhileTheBlockRuns) {
  std::optional<HttpUtils::Call> pending;
  HttpUtils().request([&](HttpUtils::Call call) { pending = call; });
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
  EXPECT_EQ(LoadingOverlay::currentText(), QStringLiteral("加载中..."));
  EXPECT_TRUE(LoadingOverlay::blocksInput());
  ASSERT_TRUE(pending.has_value());
  pending->done();
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
}

TEST_F(HttpUtilsTest, WithoutLoadingTheOverlayIsNeitherShownNorDismissed) {
  LoadingOverlay::showToast(QStringLiteral("toast of someone else"));
  Recorder recorder;
  HttpUtils().request([](HttpUtils::Call call) { call.done(); }, {}, false);
  HttpUtils().request([](HttpUtils::Call call) { call.fail(ApiException(9, "x")); }, recorder.callback(),
                      false);
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Toast);
  EXPECT_EQ(LoadingOverlay::currentText(), QStringLiteral("toast of someone else"));
}

TEST_F(HttpUtilsTest, FailureWithoutOnErrorShowsTheMessageAsErrorNotice) {
  HttpUtils().request([](HttpUtils::Call call) { call.fail(ApiException(3, QStringLiteral("余额不足"))); });
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Error);
  EXPECT_EQ(LoadingOverlay::currentText(), QStringLiteral("余额不足"));
  EXPECT_FALSE(LoadingOverlay::blocksInput());
}

TEST_F(HttpUtilsTest, FailureWithOnErrorGoesThereAndShowsNothing) {
  Recorder recorder;
  HttpUtils().request([](HttpUtils::Call call) { call.fail(ApiException(769, QStringLiteral("设备已满"))); },
                      recorder.callback());
  ASSERT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.error->code, 769);
  EXPECT_EQ(recorder.error->message, QStringLiteral("设备已满"));
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
}

TEST_F(HttpUtilsTest, ExpiredTokenRemovesTheTokenAndAsksForTheLoginPage) {
  for (bool withOnError : {true, false}) {
    SCOPED_TRACE(withOnError ? "with onError" : "without onError");
    SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("old-token"));
    loginRequests = 0;
    Recorder recorder;
    HttpUtils().request(
        [](HttpUtils::Call call) { call.fail(ApiException(5, QStringLiteral("登录已过期"))); },
        withOnError ? recorder.callback() : ApiErrorCallback());
    EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), QString());
    EXPECT_EQ(loginRequests, 1);
    EXPECT_TRUE(loginArgumentEmpty);
    EXPECT_EQ(recorder.calls, 0);
    EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
  }
}

TEST_F(HttpUtilsTest, ThrownValuesBecomeApiExceptions) {
  struct Case {
    const char* name;
    HttpUtils::Block block;
    qint64 code;
    QString message;
  };
  const QList<Case> cases = {
      {"plain exception", [](HttpUtils::Call) { throw std::runtime_error("bug"); }, -1,
       QStringLiteral("未知错误")},
      {"non-exception value", [](HttpUtils::Call) { throw 42; }, -1, QStringLiteral("未知错误")},
      {"HTTP client error",
       [](HttpUtils::Call call) {
         call.fail(std::make_exception_ptr(HttpClientError(HttpClientError::Kind::connectTimeout)));
       },
       -1, QStringLiteral("连接超时")},
      {"error in a success handler",
       [](HttpUtils::Call call) {
         auto handler = call.then([](std::optional<int>) { throw std::logic_error("bad answer"); });
         handler(std::optional<int>(1));
       },
       -1, QStringLiteral("未知错误")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    HttpUtils().request(c.block, recorder.callback());
    ASSERT_EQ(recorder.calls, 1);
    EXPECT_EQ(recorder.error->code, c.code);
    EXPECT_EQ(recorder.error->message, c.message);
    EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
  }
  HttpUtils().request([](HttpUtils::Call) { throw std::runtime_error("bug"); });
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Error);
  EXPECT_EQ(LoadingOverlay::currentText(), QStringLiteral("未知错误"));
}

TEST_F(HttpUtilsTest, OnlyTheFirstCompletionCounts) {
  Recorder recorder;
  std::optional<HttpUtils::Call> pending;
  HttpUtils().request([&](HttpUtils::Call call) { pending = call; }, recorder.callback());
  pending->done();
  pending->fail(ApiException(1, "late"));
  EXPECT_EQ(recorder.calls, 0);
  EXPECT_TRUE(pending->isFinished());
}

// The whole path: a real service call whose answer is the expired-token code.
class HttpUtilsServiceTest : public ClientTest {};

TEST_F(HttpUtilsServiceTest, ServiceCallsRunInsideTheBlock) {
  int loginRequests = 0;
  const EventBus::Listener listener =
      eventBus.on(Events::goLoginPage, [&](const std::any&) { ++loginRequests; });
  SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("old"));
  primary.failNext(QStringLiteral("/api/app/client/sync_userinfo"), FakeReply::serviceError(5, "expired"));

  Recorder recorder;
  bool finished = false;
  HttpUtils().request(
      [&](HttpUtils::Call call) {
        ApiService().getUserInfo(call.then([&](std::optional<UserInfoEntity>) { finished = true; }),
                                 call.errorHandler());
      },
      recorder.callback());
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
  ASSERT_TRUE(QTest::qWaitFor([&] { return loginRequests == 1; }, 10000));
  EXPECT_FALSE(finished);
  EXPECT_EQ(recorder.calls, 0);
  EXPECT_EQ(SpUtil::instance().getString(QStringLiteral("token")), QString());
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);

  HttpUtils().request(
      [&](HttpUtils::Call call) {
        ApiService().getUserInfo(call.then([&](std::optional<UserInfoEntity> user) {
          finished = user.has_value() && user->userId == 1001;
        }),
                                 call.errorHandler());
      },
      recorder.callback());
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 10000));
  EXPECT_EQ(recorder.calls, 0);
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
  eventBus.off(Events::goLoginPage, listener);
}

}  // namespace
