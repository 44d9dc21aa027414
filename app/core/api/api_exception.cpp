#include "core/api/api_exception.h"

#include "core/model/api_response_entity.h"

namespace {
const char* kindName(HttpClientError::Kind kind) {
  switch (kind) {
    case HttpClientError::Kind::connectTimeout:
      return "connect time-out";
    case HttpClientError::Kind::sendTimeout:
      return "send time-out";
    case HttpClientError::Kind::receiveTimeout:
      return "receive time-out";
    case HttpClientError::Kind::badResponse:
      return "bad response";
    case HttpClientError::Kind::cancel:
      return "cancelled";
    case HttpClientError::Kind::connectionError:
      return "connection error";
    case HttpClientError::Kind::unknown:
      break;
  }
  return "unknown";
}

// The refused reply's body read as an envelope; nothing unless it has a readable code and msg.
std::optional<ApiException> envelopeError(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  try {
    const ApiResponseEntity<Json> envelope = ApiResponseEntityFromJson<Json>(body);
    if (!envelope.code || !envelope.msg) return std::nullopt;
    return ApiException(*envelope.code, *envelope.msg);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
}  // namespace

QString ApiMessages::connectionError(const QString& reason) {
  return QStringLiteral("The connection errored: ") + reason +
         QStringLiteral(" This indicates an error which most likely cannot be solved by the library.");
}

HttpClientError::HttpClientError(Kind kind, QString reason, int statusCode, Json body)
    : kind(kind), reason(std::move(reason)), statusCode(statusCode), body(std::move(body)) {
  _what = std::string("HTTP client error: ") + kindName(kind);
  if (statusCode) _what += " (status " + std::to_string(statusCode) + ")";
  if (!this->reason.isEmpty()) _what += ": " + this->reason.toStdString();
}

ApiException::ApiException(qint64 code, QString message)
    : code(code), message(std::move(message)), _what(this->message.toStdString()) {}

std::exception_ptr ApiException::normalize(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ApiException&) {
    return error;
  } catch (const HttpClientError& e) {
    switch (e.kind) {
      case HttpClientError::Kind::connectTimeout:
        return std::make_exception_ptr(BadRequestException(-1, ApiMessages::connectTimeout));
      case HttpClientError::Kind::sendTimeout:
        return std::make_exception_ptr(BadRequestException(-1, ApiMessages::sendTimeout));
      case HttpClientError::Kind::receiveTimeout:
        return std::make_exception_ptr(BadRequestException(-1, ApiMessages::receiveTimeout));
      case HttpClientError::Kind::cancel:
        return std::make_exception_ptr(BadRequestException(-1, ApiMessages::cancelled));
      case HttpClientError::Kind::badResponse:
        if (auto fromBody = envelopeError(e.body)) return std::make_exception_ptr(*fromBody);
        break;
      case HttpClientError::Kind::connectionError:
        return std::make_exception_ptr(ApiException(-1, ApiMessages::connectionError(e.reason)));
      case HttpClientError::Kind::unknown:
        break;
    }
  } catch (...) {
  }
  return std::make_exception_ptr(ApiException(-1, ApiMessages::unknown));
}

void ApiException::deliver(std::exception_ptr error,
                           const std::function<void(const ApiException&)>& callback) {
  if (!callback) return;
  const std::exception_ptr normalized = normalize(std::move(error));
  try {
    std::rethrow_exception(normalized);
  } catch (const ApiException& e) {
    callback(e);
  }
}

ApiException ApiException::from(std::exception_ptr error) {
  try {
    std::rethrow_exception(normalize(std::move(error)));
  } catch (const ApiException& e) {
    return e;
  }
  return ApiException(-1, ApiMessages::unknown);  // not reached: normalize always holds an ApiException
}

ApiException ApiException::fromHttpError(const HttpClientError& error) {
  return from(std::make_exception_ptr(error));
}
