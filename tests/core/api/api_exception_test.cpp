// The mapping of every failure kind to the error that callers see.
#include <gtest/gtest.h>

#include <QList>

#include "core/api/api_exception.h"

namespace {

using Kind = HttpClientError::Kind;

struct Case {
  const char* name;
  std::exception_ptr error;
  qint64 code;
  QString message;
  bool badRequest;
};

TEST(ApiExceptionTest, EveryKindOfFailureHasItsCodeAndMessage) {
  const QString unknown = QStringLiteral("未知错误");
  const QList<Case> cases = {
      {"connect time-out", std::make_exception_ptr(HttpClientError(Kind::connectTimeout)), -1,
       QStringLiteral("连接超时"), true},
      {"send time-out", std::make_exception_ptr(HttpClientError(Kind::sendTimeout)), -1,
       QStringLiteral("请求超时"), true},
      {"receive time-out", std::make_exception_ptr(HttpClientError(Kind::receiveTimeout)), -1,
       QStringLiteral("响应超时"), true},
      {"cancelled", std::make_exception_ptr(HttpClientError(Kind::cancel)), -1, QStringLiteral("请求取消"),
       true},
      {"connection failure",
       std::make_exception_ptr(HttpClientError(Kind::connectionError, "Connection refused")), -1,
       QStringLiteral("The connection errored: Connection refused This indicates an error which most likely "
                      "cannot be solved by the library."),
       false},
      {"refused reply with envelope",
       std::make_exception_ptr(
           HttpClientError(Kind::badResponse, {}, 503, Json{{"code", 503}, {"msg", "维护中"}})),
       503, QStringLiteral("维护中"), false},
      {"refused reply with text code",
       std::make_exception_ptr(
           HttpClientError(Kind::badResponse, {}, 500, Json{{"code", "7"}, {"msg", "x"}})),
       7, QStringLiteral("x"), false},
      {"refused reply with text body",
       std::make_exception_ptr(HttpClientError(Kind::badResponse, {}, 500, "oops")), -1, unknown, false},
      {"refused reply without msg",
       std::make_exception_ptr(HttpClientError(Kind::badResponse, {}, 500, Json{{"code", 1}})), -1, unknown,
       false},
      {"refused reply with array data (kept as decoded)",
       std::make_exception_ptr(
           HttpClientError(Kind::badResponse, {}, 500, Json{{"code", 1}, {"msg", "m"}, {"data", {1, 2}}})),
       1, QStringLiteral("m"), false},
      {"other failure", std::make_exception_ptr(HttpClientError(Kind::unknown, "closed")), -1, unknown,
       false},
      {"ApiException as it is", std::make_exception_ptr(ApiException(42, "answer")), 42,
       QStringLiteral("answer"), false},
      {"BadRequestException as it is", std::make_exception_ptr(BadRequestException(-1, "b")), -1,
       QStringLiteral("b"), true},
      {"anything else", std::make_exception_ptr(std::runtime_error("bug")), -1, unknown, false},
      {"not even an exception", std::make_exception_ptr(7), -1, unknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiException plain = ApiException::from(c.error);
    EXPECT_EQ(plain.code, c.code);
    EXPECT_EQ(plain.message, c.message);
    int calls = 0;
    ApiException::deliver(c.error, [&](const ApiException& e) {
      ++calls;
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(dynamic_cast<const BadRequestException*>(&e) != nullptr, c.badRequest);
    });
    EXPECT_EQ(calls, 1);
  }
}

}  // namespace
