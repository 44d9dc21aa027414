#include "core/api/http_exchange.h"

#include <QHttpMultiPart>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "core/api/api_exception.h"
#include "core/api/single_pass_body.h"
#include "core/generated/json/json_text.h"

bool isJsonContentType(const QByteArray& contentType) {
  const QByteArray mime = contentType.split(';').first().trimmed().toLower();
  return mime == "application/json" || mime == "text/json" || mime.endsWith("+json");
}

Json decodeReplyBody(const QByteArray& body, const QByteArray& contentType) {
  if (body.isEmpty()) return nullptr;
  if (isJsonContentType(contentType)) {
    // Depth-checked: a reply nested without end must not overflow the stack.
    try {
      return parseJsonText(std::string_view(body.constData(), size_t(body.size())));
    } catch (const JsonReadError&) {
    }
  }
  // Not JSON (or not parseable): the body stays text, which no envelope reader accepts.
  return QString::fromUtf8(body).toStdString();
}

qsizetype undecodedBodySize(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const HttpClientError& e) {
    return e.rawBody.size();
  } catch (...) {
  }
  return 0;
}

std::exception_ptr decodeRefusedReply(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const HttpClientError& e) {
    if (e.rawBody.isEmpty()) return error;
    HttpClientError decoded(e.kind, e.reason, e.statusCode, decodeReplyBody(e.rawBody, e.contentType));
    return ApiException::normalize(std::make_exception_ptr(std::move(decoded)));
  } catch (...) {
  }
  return error;
}

namespace {

// Errors that Qt reports for a complete reply with an HTTP error status.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
  const int code = int(error);
  return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError ||
         (code >= 401 && code <= 499);
}

bool isConnectionFailure(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
      return true;
    default:
      return false;
  }
}

}  // namespace

void HttpExchange::start(QNetworkAccessManager& manager, HttpExchangeRequest request,
                         const HttpTimeouts& timeouts, Finished finished) {
  QNetworkRequest& req = request.request;
  // HTTP/1.1 keeps the phases observable (one request per connection at a time).
  req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  const bool hasBody = request.multipart || (request.body && !request.body->isEmpty());

  QNetworkReply* reply = nullptr;
  if (request.multipart) {
    reply = request.method == "POST" ? manager.post(req, request.multipart)
                                     : manager.sendCustomRequest(req, request.method, request.multipart);
    request.multipart->setParent(reply);
  } else if (request.method == "GET") {
    reply = manager.get(req);
  } else if (hasBody) {
    // Sent at most once: Qt would otherwise repeat it by itself after a dropped connection.
    auto* body = new SinglePassBody(*request.body);
    reply = request.method == "POST" ? manager.post(req, body)
                                     : manager.sendCustomRequest(req, request.method, body);
    body->setParent(reply);
  } else {
    // Without an upload device: an empty one keeps Qt from ever reporting the request as sent.
    req.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    reply = manager.sendCustomRequest(req, request.method);
  }
  new HttpExchange(reply, hasBody, request.sink, timeouts, std::move(finished));
}

HttpExchange::HttpExchange(QNetworkReply* reply, bool hasBody, QIODevice* sink, const HttpTimeouts& timeouts,
                           Finished finished)
    : QObject(reply),
      _reply(reply),
      _hasBody(hasBody),
      _sink(sink),
      _timeouts(timeouts),
      _finished(std::move(finished)) {
  for (QTimer* timer : {&_connectTimer, &_sendTimer, &_receiveTimer}) timer->setSingleShot(true);
  _connectTimer.setInterval(_timeouts.connect);
  _sendTimer.setInterval(_timeouts.send);
  _receiveTimer.setInterval(_timeouts.receive);
  connect(&_connectTimer, &QTimer::timeout, this,
          [this] { timeOut(int(HttpClientError::Kind::connectTimeout)); });
  connect(&_sendTimer, &QTimer::timeout, this, [this] { timeOut(int(HttpClientError::Kind::sendTimeout)); });
  connect(&_receiveTimer, &QTimer::timeout, this,
          [this] { timeOut(int(HttpClientError::Kind::receiveTimeout)); });

  connect(reply, &QNetworkReply::socketStartedConnecting, this, [this] {
    if (_phase == Phase::connecting) _connectTimer.start();
  });
#if QT_CONFIG(ssl)
  connect(reply, &QNetworkReply::encrypted, this, &HttpExchange::onConnected);
#endif
  connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
    // (0, 0) comes at the end or on abort and says nothing.
    if (sent > 0) onConnected();
    if (total > 0 && sent == total) onBodySent();
  });
  connect(reply, &QNetworkReply::requestSent, this, [this] {
    onConnected();
    // Sent means the headers and the first part of the body: only a bodiless request is complete here.
    if (!_hasBody) onBodySent();
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, &HttpExchange::onReceiving);
  connect(reply, &QNetworkReply::readyRead, this, [this] {
    onReceiving();
    drainToSink();
  });
  connect(reply, &QNetworkReply::finished, this, &HttpExchange::onFinished);
  _connectTimer.start();
}

void HttpExchange::onConnected() {
  if (_phase != Phase::connecting) return;
  _connectTimer.stop();
  _phase = Phase::sending;
  _sendTimer.start();
}

void HttpExchange::onBodySent() {
  if (_phase == Phase::receiving) return;
  _connectTimer.stop();
  _sendTimer.stop();
  _phase = Phase::receiving;
  _receiveTimer.start();
}

void HttpExchange::onReceiving() {
  // The server answered: whatever was left to send no longer matters.
  onBodySent();
  _receiveTimer.start();
}

void HttpExchange::drainToSink() {
  if (!_sink || !_reply || _sinkFailed) return;
  const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 200 || status > 299) return;  // an error body stays in the reply
  const QByteArray chunk = _reply->readAll();
  if (!chunk.isEmpty() && _sink->write(chunk) != chunk.size()) {
    _sinkFailed = true;
    _reply->abort();
  }
}

void HttpExchange::timeOut(int kind) {
  if (!_reply || _reply->isFinished()) return;
  // abort() emits finished before it returns, so the kind has to be known first.
  _timedOut = kind;
  _reply->abort();
}

void HttpExchange::onFinished() {
  if (!_finished || !_reply) return;
  _connectTimer.stop();
  _sendTimer.stop();
  _receiveTimer.stop();
  drainToSink();

  QNetworkReply* reply = _reply;
  std::optional<HttpResponse> response;
  std::exception_ptr error;
  const QNetworkReply::NetworkError networkError = reply->error();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (_timedOut) {
    error = std::make_exception_ptr(HttpClientError(HttpClientError::Kind(*_timedOut)));
  } else if (_sinkFailed) {
    error = std::make_exception_ptr(
        HttpClientError(HttpClientError::Kind::unknown, _sink ? _sink->errorString() : QString()));
  } else if (status.isValid() &&
             (networkError == QNetworkReply::NoError || isHttpStatusError(networkError))) {
    const int statusCode = status.toInt();
    const QByteArray body = reply->readAll();
    const QByteArray contentType = reply->rawHeader("Content-Type");
    if (statusCode >= 200 && statusCode <= 299 && networkError == QNetworkReply::NoError) {
      response = HttpResponse{statusCode, body, contentType};
    } else {
      // Decoded by the receiver, like a 2xx body: never while the reply finishes on the event loop.
      HttpClientError refused(HttpClientError::Kind::badResponse, reply->errorString(), statusCode);
      refused.rawBody = body;
      refused.contentType = contentType;
      error = std::make_exception_ptr(std::move(refused));
    }
  } else if (networkError == QNetworkReply::OperationCanceledError) {
    error = std::make_exception_ptr(HttpClientError(HttpClientError::Kind::cancel, reply->errorString()));
  } else if (networkError == QNetworkReply::TimeoutError) {
    // Qt's own connection limit; only reached when the connect time-out is set above it.
    error = std::make_exception_ptr(HttpClientError(_phase == Phase::connecting
                                                        ? HttpClientError::Kind::connectTimeout
                                                        : HttpClientError::Kind::receiveTimeout));
  } else if (isConnectionFailure(networkError)) {
    error = std::make_exception_ptr(
        HttpClientError(HttpClientError::Kind::connectionError, reply->errorString()));
  } else {
    error = std::make_exception_ptr(HttpClientError(HttpClientError::Kind::unknown, reply->errorString()));
  }

  Finished finished = std::move(_finished);
  _finished = nullptr;
  reply->deleteLater();  // takes this exchange with it
  finished(std::move(response), error);
}
