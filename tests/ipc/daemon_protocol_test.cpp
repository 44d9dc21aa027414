// Framing and messages of the daemon protocol.
#include <gtest/gtest.h>

#include <QtEndian>

#include "ipc/daemon_protocol.h"

namespace {

QByteArray header(quint32 length) {
  QByteArray h(4, '\0');
  qToBigEndian<quint32>(length, h.data());
  return h;
}

}  // namespace

TEST(FrameReader, ReassemblesFramesFromAnySplitOfTheStream) {
  const QByteArray stream =
      ipc::encodeFrame("{\"a\":1}") + ipc::encodeFrame("second") + ipc::encodeFrame("3");
  for (int chunk : {1, 3, 5, 100}) {
    ipc::FrameReader reader;
    QList<QByteArray> frames;
    for (qsizetype i = 0; i < stream.size(); i += chunk) {
      reader.append(stream.mid(i, chunk));
      QByteArray payload;
      while (reader.next(&payload) == ipc::FrameReader::Status::Frame) frames.append(payload);
    }
    EXPECT_EQ(frames, (QList<QByteArray>{"{\"a\":1}", "second", "3"})) << "chunk " << chunk;
  }
}

TEST(FrameReader, AnEmptyOrOversizedFrameBreaksTheStreamForGood) {
  for (quint32 length : {0u, ipc::kMaxFramePayload + 1, 0xFFFFFFFFu}) {
    ipc::FrameReader reader;
    // Only the header has arrived: the size alone condemns the frame.
    reader.append(header(length));
    QByteArray payload;
    EXPECT_EQ(reader.next(&payload), ipc::FrameReader::Status::Error) << length;
    reader.append(ipc::encodeFrame("fine"));
    EXPECT_EQ(reader.next(&payload), ipc::FrameReader::Status::Error) << length;
  }
  ipc::FrameReader reader;
  reader.append(header(ipc::kMaxFramePayload));
  QByteArray payload;
  EXPECT_EQ(reader.next(&payload), ipc::FrameReader::Status::NeedMore);
}

TEST(DaemonProtocol, EveryCallSurvivesEncodingAndDecoding) {
  ipc::Call build;
  build.op = ipc::Operation::BuildProxy;
  build.id = 41;
  build.texts = {"openc://1.2.3.4:5", "名字", "p\"w\\d", "debug", "/a", "/b", "/c", "/d", "", "Mac"};
  build.ints = {1, -2147483647 - 1};
  ipc::Call mode;
  mode.op = ipc::Operation::SetSmartMode;
  mode.ints = {2};
  ipc::Call ping;
  ping.op = ipc::Operation::DoPing;
  ping.id = 9007199254740993;  // beyond a double's exact range
  ping.texts = {"[{\"nodeId\":1}]"};
  ping.ints = {0};
  for (const ipc::Call& call : {build, mode, ping}) {
    const std::optional<ipc::Call> back = ipc::decodeCall(ipc::encodeCall(call), false);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->op, call.op);
    EXPECT_EQ(back->id, call.id);
    EXPECT_EQ(back->texts, call.texts);
    EXPECT_EQ(back->ints, call.ints);
  }
}

TEST(DaemonProtocol, MalformedCallsAreRejected) {
  const std::vector<QByteArray> bad{
      "not json",
      "[1,2]",
      R"({"type":"reply","id":1,"text":"0"})",
      R"({"type":"call","op":"getversion","id":1})",
      R"({"type":"call","op":"getVersion"})",
      R"({"type":"call","op":"getVersion","id":-1})",
      R"({"type":"call","op":"getVersion","id":"1"})",
      R"({"type":"call","op":"setSmartMode","args":{}})",
      R"({"type":"call","op":"setSmartMode","args":{"mode":"2"}})",
      R"({"type":"call","op":"setSmartMode","args":{"mode":2147483648}})",
      R"({"type":"call","op":"setSmartMode","args":{"mode":1.5}})",
      R"({"type":"call","op":"doPing","id":1,"args":{"model":null,"isProxy":0}})",
      R"({"type":"call","op":"testSetProcessCode","id":1,"args":{"code":5}})",
      // Nesting without end inside one frame must not overflow the daemon's stack.
      R"({"type":"call","x":)" + QByteArray(400000, '[') + QByteArray(400000, ']') + R"(,"op":"stop"})",
      // The whole payload is the object: nothing may follow it, a NUL byte included.
      QByteArray(R"({"type":"call","op":"getVersion","id":16})") + QByteArray("\0garbage", 8),
      QByteArray(R"({"type":"call","op":"stop"})") + QByteArray(1, '\0'),
  };
  for (const QByteArray& payload : bad)
    EXPECT_FALSE(ipc::decodeCall(payload, false)) << payload.toStdString();
  EXPECT_TRUE(ipc::decodeCall(R"({"type":"call","op":"testSetProcessCode","id":1,"args":{"code":5}})", true));
  // Fire-and-forget calls may leave their arguments out when they have none.
  EXPECT_TRUE(ipc::decodeCall(R"({"type":"call","op":"stop"})", false));
}

TEST(DaemonProtocol, WhatACallDoesNotUseIsReadPastAndOnlyASpeedTestMayBeLarge) {
  // Ignored members of 45,000 keys each, about 1 MB together: still a call.
  QByteArray keys = "{";
  for (int i = 0; i < 45000; ++i) keys += (i ? ",\"" : "\"") + QByteArray::number(10000 + i) + "\":0";
  keys += "}";
  const QByteArray ping = R"({"args":{"isProxy":0,"model":"[]","x":)" + keys + R"(},"extra":)" + keys +
                          R"(,"id":1,"op":"doPing","type":"call"})";
  ASSERT_LE(ping.size(), qsizetype(ipc::kMaxFramePayload));
  const std::optional<ipc::Call> call = ipc::decodeCall(ping, false);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->texts, QStringList{"[]"});
  EXPECT_EQ(call->ints, QList<qint32>{0});

  // Any other call is at most kMaxPlainCallPayload long.
  const auto padded = [](const char* op, qsizetype size) {
    QByteArray payload = QByteArray(R"({"type":"call","op":")") + op + R"(","id":1,"pad":"")";
    payload += "}";
    payload.insert(payload.size() - 2, QByteArray(size - payload.size(), 'x'));
    return payload;
  };
  EXPECT_TRUE(ipc::decodeCall(padded("getVersion", ipc::kMaxPlainCallPayload), false));
  EXPECT_FALSE(ipc::decodeCall(padded("getVersion", ipc::kMaxPlainCallPayload + 1), false));
  EXPECT_TRUE(ipc::decodeCall(padded("doPing", ipc::kMaxPlainCallPayload + 1)
                                  .replace(R"("id":1,)", R"("id":1,"args":{"model":"[]","isProxy":0},)"),
                              false));

  // A repeated member counts by its last value, as the JSON reader of the messages takes it.
  const std::vector<std::pair<QByteArray, std::optional<qint32>>> repeated{
      {R"({"type":"call","op":"stop","op":"setSmartMode","args":{"mode":1},"args":{"mode":2}})", 2},
      {R"({"type":"call","op":"setSmartMode","args":{"mode":1,"mode":3}})", 3},
      {R"({"type":"call","op":"setSmartMode","args":{"mode":1},"args":null})", std::nullopt},
      {R"({"type":"call","op":"setSmartMode","args":{"mode":1,"mode":{"a":1}}})", std::nullopt},
      {R"({"type":"reply","op":"setSmartMode","args":{"mode":1},"type":"call"})", 1},
  };
  for (const auto& [payload, mode] : repeated) {
    const std::optional<ipc::Call> got = ipc::decodeCall(payload, false);
    ASSERT_EQ(got.has_value(), mode.has_value()) << payload.toStdString();
    if (got) {
      EXPECT_EQ(got->ints, QList<qint32>{*mode}) << payload.toStdString();
    }
  }
}

TEST(DaemonProtocol, RepliesAndLogLinesTellAMissingTextFromTheEmptyText) {
  const auto missing = ipc::decodeDaemonMessage(ipc::encodeReply(3, std::nullopt));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, ipc::DaemonMessage::Kind::Reply);
  EXPECT_EQ(missing->id, 3);
  EXPECT_FALSE(missing->text.has_value());

  const auto empty = ipc::decodeDaemonMessage(ipc::encodeReply(4, QString()));
  ASSERT_TRUE(empty && empty->text);
  EXPECT_EQ(*empty->text, QString());

  const auto null = ipc::decodeDaemonMessage(R"({"type":"reply","id":5,"text":null})");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->text.has_value());

  const auto log = ipc::decodeDaemonMessage(ipc::encodeLog("process code: 2"));
  ASSERT_TRUE(log);
  EXPECT_EQ(log->kind, ipc::DaemonMessage::Kind::Log);
  EXPECT_EQ(log->text, std::optional<QString>("process code: 2"));

  for (const QByteArray& payload :
       {QByteArray(R"({"type":"reply","text":"0"})"), QByteArray(R"({"type":"reply","id":1,"text":7})"),
        QByteArray(R"({"type":"call","op":"stop"})"), QByteArray("{}"),
        QByteArray(R"({"type":"reply","id":1,"text":"0"})") + QByteArray("\0junk", 5)})
    EXPECT_FALSE(ipc::decodeDaemonMessage(payload)) << payload.toStdString();
}

TEST(DaemonProtocol, OnlyJsonWhiteSpaceAndALeadingByteOrderMarkMayStandAroundTheObject) {
  const QByteArray bom("\xEF\xBB\xBF");
  const QByteArray nul(1, '\0');
  struct Case {
    QByteArray before;
    QByteArray after;
    bool taken;
  };
  const std::vector<Case> cases{
      {"", "", true},          {" \t\r\n", " \t\r\n", true},
      {bom, "", true},         {bom + "\n ", "\r\n", true},
      {"", "x", false},        {"", "{}", false},
      {"", nul, false},        {"", " " + nul, false},
      {"\f", "", false},       {"", "\v", false},
      {"", "\xC2\xA0", false},  // a no-break space is no JSON white space
      {"", "//", false},       {" " + bom, "", false},
      {bom + bom, "", false},  {"\xEF\xBB", "", false},
      {"", bom, false},
  };
  for (const Case& c : cases) {
    const QByteArray call = c.before + R"({"type":"call","op":"stop"})" + c.after;
    EXPECT_EQ(ipc::decodeCall(call, false).has_value(), c.taken) << call.toHex().toStdString();
    const QByteArray reply = c.before + R"({"type":"reply","id":1,"text":"0"})" + c.after;
    EXPECT_EQ(ipc::decodeDaemonMessage(reply).has_value(), c.taken) << reply.toHex().toStdString();
  }
}
