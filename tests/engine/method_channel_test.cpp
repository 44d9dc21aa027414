#include "engine/method_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

using engine::BinaryMessenger;
using engine::BinaryReply;
using engine::MethodCall;
using engine::MethodChannel;
using engine::MethodResponder;
using engine::MethodResult;

namespace {

// A QThread with its own event loop and a context object living on it.
class LoopThread {
 public:
  LoopThread() {
    _thread.start();
    _context.moveToThread(&_thread);
  }
  ~LoopThread() {
    QMetaObject::invokeMethod(
        &_context, [this] { _context.moveToThread(QCoreApplication::instance()->thread()); },
        Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
  }
  QObject* context() { return &_context; }
  QThread* thread() { return &_thread; }

 private:
  QThread _thread;
  QObject _context;
};

// Calls `method` and waits (running the event loop) for the one result.
MethodResult call(const MethodChannel& channel, const QString& method, const QVariant& args = {},
                  int* callbacks = nullptr) {
  std::optional<MethodResult> result;
  int count = 0;
  channel.invokeMethod(method, args, [&](const MethodResult& r) {
    ++count;
    result = r;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
  QTest::qWait(20);  // a second (wrong) callback would arrive by now
  if (callbacks) *callbacks = count;
  return result.value_or(MethodResult::error("test-timeout"));
}

}  // namespace

TEST(MethodChannel, AnswersSuccessErrorAndNotImplemented) {
  BinaryMessenger messenger;
  MethodChannel channel(&messenger, "test_channel");
  QObject context;
  channel.setMethodCallHandler(
      [](const MethodCall& call, MethodResponder responder) {
        if (call.method == "echo") {
          responder.success(call.arguments);
        } else if (call.method == "fail") {
          responder.error("bad-argument", "no key \"mode\"", QVariantMap{{"key", QString("mode")}});
        } else {
          responder.notImplemented();
        }
      },
      &context);

  const MethodResult ok = call(channel, "echo", QVariantMap{{"mode", QString("2")}});
  EXPECT_TRUE(ok.isSuccess());
  EXPECT_EQ(ok.value.toMap().value("mode").toString(), "2");

  const MethodResult err = call(channel, "fail");
  ASSERT_TRUE(err.isError());
  EXPECT_EQ(err.errorCode, "bad-argument");
  EXPECT_EQ(err.errorMessage, "no key \"mode\"");
  EXPECT_EQ(err.errorDetails.toMap().value("key").toString(), "mode");

  EXPECT_TRUE(call(channel, "Echo").isNotImplemented());
}

TEST(MethodChannel, ChannelWithoutHandlerIsNotImplemented) {
  BinaryMessenger messenger;
  MethodChannel channel(&messenger, "nobody_listens");
  EXPECT_TRUE(call(channel, "start").isNotImplemented());

  // A handler whose context is gone no longer answers.
  auto* context = new QObject;
  channel.setMethodCallHandler([](const MethodCall&, MethodResponder r) { r.success(true); }, context);
  EXPECT_TRUE(call(channel, "start").isSuccess());
  delete context;
  EXPECT_TRUE(call(channel, "start").isNotImplemented());
}

TEST(MethodChannel, ResultArrivesOnCallersLoopWhenAnsweredFromAThirdThread) {
  BinaryMessenger messenger;
  MethodChannel channel(&messenger, "threads");
  LoopThread handlerThread;
  std::atomic<QThread*> handlerRanOn{nullptr};
  std::vector<std::thread> answerers;
  std::mutex answerersMutex;
  channel.setMethodCallHandler(
      [&](const MethodCall& call, MethodResponder responder) {
        handlerRanOn = QThread::currentThread();
        std::lock_guard lock(answerersMutex);
        answerers.emplace_back([responder, call] {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          responder.success(call.arguments);
        });
      },
      handlerThread.context());

  QThread* resultOn = nullptr;
  bool insideInvoke = true;
  std::optional<MethodResult> result;
  channel.invokeMethod("work", 42, [&](const MethodResult& r) {
    resultOn = QThread::currentThread();
    result = r;
    EXPECT_FALSE(insideInvoke);
  });
  insideInvoke = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
  EXPECT_EQ(handlerRanOn.load(), handlerThread.thread());
  EXPECT_EQ(resultOn, QThread::currentThread());
  EXPECT_EQ(result->value, QVariant(42));
  for (auto& t : answerers) t.join();
}

TEST(MethodChannel, CallerOnAWorkerThreadGetsItsResultThere) {
  BinaryMessenger messenger;
  MethodChannel channel(&messenger, "worker_caller");
  QObject handlerContext;  // the handler runs on the main thread
  channel.setMethodCallHandler([](const MethodCall&, MethodResponder r) { r.success(QString("pong")); },
                               &handlerContext);

  LoopThread caller;
  std::atomic<QThread*> resultOn{nullptr};
  std::atomic<bool> done{false};
  QMetaObject::invokeMethod(caller.context(), [&] {
    channel.invokeMethod("ping", {}, [&](const MethodResult& r) {
      EXPECT_EQ(r.value.toString(), "pong");
      resultOn = QThread::currentThread();
      done = true;
    });
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
  EXPECT_EQ(resultOn.load(), caller.thread());
}

TEST(MethodChannel, OnlyTheFirstAnswerCounts) {
  BinaryMessenger messenger;
  MethodChannel channel(&messenger, "once");
  QObject context;
  channel.setMethodCallHandler(
      [](const MethodCall&, MethodResponder responder) {
        MethodResponder copy = responder;
        std::thread a([copy] { copy.success(1); });
        std::thread b([copy] { copy.success(2); });
        a.join();
        b.join();
        responder.error("late", "ignored");
        responder.notImplemented();
        EXPECT_TRUE(responder.answered());
      },
      &context);
  int callbacks = 0;
  const MethodResult r = call(channel, "x", {}, &callbacks);
  EXPECT_EQ(callbacks, 1);
  ASSERT_TRUE(r.isSuccess());
  EXPECT_TRUE(r.value == QVariant(1) || r.value == QVariant(2));
}

TEST(MethodChannel, DroppedResponderAnswersWithAnError) {
  BinaryMessenger messenger;
  MethodChannel channel(&messenger, "forgetful");
  QObject context;
  channel.setMethodCallHandler([](const MethodCall&, MethodResponder) {}, &context);
  const MethodResult r = call(channel, "anything");
  ASSERT_TRUE(r.isError());
  EXPECT_EQ(r.errorCode, engine::kErrorNoReply);
}

TEST(MethodChannel, ContextDestroyedBeforeDeliveryDoesNotLeaveTheCallerWaiting) {
  BinaryMessenger messenger;
  MethodChannel channel(&messenger, "dying");
  auto* context = new QObject;
  channel.setMethodCallHandler([](const MethodCall&, MethodResponder r) { r.success(true); }, context);
  std::optional<MethodResult> result;
  channel.invokeMethod("x", {}, [&](const MethodResult& r) { result = r; });
  delete context;  // the queued call is dropped with it
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
  EXPECT_TRUE(result->isNotImplemented());
}

TEST(MethodChannel, UnencodableArgumentsAndAnswersBecomeErrors) {
  BinaryMessenger messenger;
  MethodChannel channel(&messenger, "types");
  QObject context;
  channel.setMethodCallHandler(
      [](const MethodCall&, MethodResponder r) { r.success(QVariant::fromValue(QByteArray("raw"))); },
      &context);

  const MethodResult badArgs = call(channel, "x", QVariant::fromValue(QByteArray("raw")));
  ASSERT_TRUE(badArgs.isError());
  EXPECT_EQ(badArgs.errorCode, engine::kErrorEncode);

  const MethodResult badAnswer = call(channel, "x");
  ASSERT_TRUE(badAnswer.isError());
  EXPECT_EQ(badAnswer.errorCode, engine::kErrorEncode);
}

TEST(MethodChannel, GarbageOnTheWireIsAnsweredNotCrashedOn) {
  BinaryMessenger messenger;
  MethodChannel channel(&messenger, "raw");
  QObject context;
  bool handlerRan = false;
  channel.setMethodCallHandler(
      [&](const MethodCall&, MethodResponder r) {
        handlerRan = true;
        r.success();
      },
      &context);

  std::optional<QByteArray> reply;
  messenger.send("raw", QByteArray::fromHex("07ff"), [&](const QByteArray& bytes) { reply = bytes; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
  EXPECT_FALSE(handlerRan);
  const auto envelope = engine::StandardCodec::decodeEnvelope(*reply);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->errorCode, engine::kErrorMalformedCall);

  // A handler that answers with garbage: the caller gets an error, not a crash.
  QObject rawContext;
  messenger.setMessageHandler(
      "raw", [](const QByteArray&, const BinaryReply& r) { r(QByteArray::fromHex("00ff")); }, &rawContext);
  const MethodResult r = call(channel, "x");
  ASSERT_TRUE(r.isError());
  EXPECT_EQ(r.errorCode, engine::kErrorMalformedReply);
}

TEST(BinaryMessenger, ReplyIsQueuedEvenWhenTheHandlerAnswersAtOnce) {
  BinaryMessenger messenger;
  QObject context;
  messenger.setMessageHandler(
      "echo", [](const QByteArray& m, const BinaryReply& reply) { reply(m + "!"); }, &context);
  bool replied = false;
  messenger.send("echo", "hi", [&](const QByteArray& r) {
    EXPECT_EQ(r, "hi!");
    replied = true;
  });
  EXPECT_FALSE(replied);  // never inside send()
  EXPECT_TRUE(QTest::qWaitFor([&] { return replied; }, 5000));

  // Removing the handler makes the channel "not implemented" again.
  messenger.setMessageHandler("echo", {}, nullptr);
  std::optional<QByteArray> reply;
  messenger.send("echo", "hi", [&](const QByteArray& r) { reply = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
  EXPECT_TRUE(reply->isEmpty());
}
