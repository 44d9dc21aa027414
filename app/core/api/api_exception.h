#pragma once
#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>
#include <string>

#include "core/generated/json/json_value.h"

// A failure of the HTTP client itself, by its kind. `ApiException::fromHttpError` turns it into the error
// that callers see.
class HttpClientError : public std::exception {
 public:
  enum class Kind {
    connectTimeout,   // the connection was not made within the connect time-out
    sendTimeout,      // the request body was not sent within the send time-out
    receiveTimeout,   // the reply did not begin, or its body paused, longer than the receive time-out
    badResponse,      // a reply whose status is outside 200 to 299
    cancel,           // cancelled by someone other than the time-outs
    connectionError,  // refused, host not found, network down, TLS handshake failed
    unknown,          // anything else, e.g. a connection that broke after the request was sent
  };

  HttpClientError(Kind kind, QString reason = {}, int statusCode = 0, Json body = nullptr);

  Kind kind;
  QString reason;  // the system's description of the failure
  int statusCode;  // badResponse: the reply's status
  Json body;       // badResponse: the body, decoded when it is JSON, else its text (null when empty)
  // badResponse as HttpExchange reports it: the body as received, left for the receiver to decode into
  // `body` (a large one off the event loop, see decodeRefusedReply); empty once decoded.
  QByteArray rawBody;
  QByteArray contentType;

  const char* what() const noexcept override { return _what.c_str(); }

 private:
  std::string _what;
};

// The one error of the HTTP layer: a code and the message shown to the user.
class ApiException : public std::exception {
 public:
  ApiException(qint64 code, QString message);

  qint64 code;
  QString message;

  const char* what() const noexcept override { return _what.c_str(); }

  // The error for any thrown value: an HttpClientError by its kind, an ApiException (or subclass) as it
  // is, anything else code -1 with "未知错误".
  static ApiException from(std::exception_ptr error);
  static ApiException fromHttpError(const HttpClientError& error);

  // `from`, keeping the error's own class (a BadRequestException stays one): an exception_ptr that holds
  // an ApiException or a subclass of it.
  static std::exception_ptr normalize(std::exception_ptr error);
  // Calls `callback` with the normalized error.
  static void deliver(std::exception_ptr error, const std::function<void(const ApiException&)>& callback);

 private:
  std::string _what;
};

// The client's own time-out and cancellation errors; handled exactly like its base.
class BadRequestException : public ApiException {
 public:
  using ApiException::ApiException;
};

// The error callback of every service call.
using ApiErrorCallback = std::function<void(const ApiException&)>;

namespace ApiMessages {
inline const QString unknown = QStringLiteral("未知错误");
inline const QString connectTimeout = QStringLiteral("连接超时");
inline const QString sendTimeout = QStringLiteral("请求超时");
inline const QString receiveTimeout = QStringLiteral("响应超时");
inline const QString cancelled = QStringLiteral("请求取消");
// The connection failure's message around the system's reason.
QString connectionError(const QString& reason);
}  // namespace ApiMessages
