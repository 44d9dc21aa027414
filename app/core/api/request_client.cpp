#include "core/api/request_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>
#include <utility>

#include "core/api/single_pass_body.h"
#include "core/utils/logger_util.h"
#include "core/utils/sp_util.h"

// The service's own API hosts; the stored base information usually replaces them.
const QString RequestClient::builtInPrimaryBaseUrl = QStringLiteral("https://api1.zarvo.net");
const QString RequestClient::builtInBackupBaseUrl = QStringLiteral("https://api2.zarvo.net");

QString primaryBaseUrl = RequestClient::builtInPrimaryBaseUrl;
QString backupBaseUrl = RequestClient::builtInBackupBaseUrl;

bool isServiceAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  // QUrl keeps the scheme and the host in lower case.
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  return url.scheme() == QLatin1String("http") &&
         (url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback());
}

bool acceptServiceAddress(const QString& address, QLatin1StringView what) {
  if (isServiceAddress(address)) return true;
  // The token would go to it, in the clear or to some other host.
  LoggerUtil::instance().e(what +
                           QStringLiteral(": ignored an address that is no https URL with a host: \"") +
                           address.left(200) + u'"');
  return false;
}

namespace {
bool isRelativePath(const QString& path) {
  return path.startsWith(u'/');
}
}  // namespace

QString joinBaseAndPath(const QString& base, const QString& path) {
  QString url = base + path;
  const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
  const qsizetype from = schemeEnd < 0 ? 0 : schemeEnd + 3;
  qsizetype end = url.indexOf(u'?', from);
  if (end < 0) end = url.size();
  QString rest;
  rest.reserve(end - from);
  for (qsizetype i = from; i < end; ++i) {
    if (url[i] == u'/' && !rest.isEmpty() && rest.back() == u'/') continue;
    rest.append(url[i]);
  }
  return url.left(from) + rest + url.mid(end);
}

RequestClient::RequestClient() = default;

RequestClient& RequestClient::instance() {
  // Lives for the whole process; never destroyed, so its network manager never outlives the application.
  static RequestClient* const client = new RequestClient();
  return *client;
}

void RequestClient::resetForTesting() {
  if (_httpClient) _httpClient.release()->deleteLater();
  _baseUrl.clear();
  _retryHost.clear();
  _headers = {};
  _timeouts = {};
}

void RequestClient::useApiUrls(const QList<QString>& apiUrls) {
  QList<QString> valid;
  for (const QString& entry : apiUrls)
    if (acceptServiceAddress(entry, QLatin1StringView("apiUrls"))) valid.append(entry);
  if (!valid.isEmpty()) primaryBaseUrl = valid[0];
  if (valid.size() >= 2) backupBaseUrl = valid[1];
}

void RequestClient::_initClient() {
  if (!_httpClient) {
    if (const std::optional<BaseInfoEntity> info = SpUtil::instance().getBaseInfo(); info && info->apiUrls)
      useApiUrls(*info->apiUrls);
    _httpClient = std::make_unique<QNetworkAccessManager>();
    // Connection reuse and the multipart boundary are Qt's defaults; certificates are verified; service
    // requests follow redirects only within their origin (_makeRequest).
    _baseUrl = primaryBaseUrl;
  }
  if (!_retryHost.isEmpty()) _baseUrl = _retryHost;
  // A null array would drop the header; the service expects it present even when empty.
  _headers.token = QByteArray("") + SpUtil::instance().getString(QStringLiteral("token")).toUtf8();
  _headers.ostype = QByteArray::number(4);
}

QNetworkRequest RequestClient::_makeRequest(const QString& url, const Headers& headers) {
  QNetworkRequest request{QUrl(url)};
  request.setRawHeader("token", headers.token);
  request.setRawHeader("ostype", headers.ostype);
  // A redirect keeps the headers and the body: it may not lead them to another host or scheme.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  return request;
}

void RequestClient::_later(std::function<void()> call) {
  QTimer::singleShot(0, this, std::move(call));
}

void RequestClient::_attempt(const QString& url, const QString& method, const std::optional<Json>& data,
                             const Headers& headers, HttpExchange::Finished finished) {
  if (!isServiceAddress(url)) {
    return _later([finished] {
      finished(std::nullopt, std::make_exception_ptr(HttpClientError(
                                 HttpClientError::Kind::unknown, QStringLiteral("not a service address"))));
    });
  }
  HttpExchangeRequest exchange;
  exchange.request = _makeRequest(url, headers);
  exchange.method = method.toLatin1();
  if (method != QLatin1String("GET"))
    exchange.request.setHeader(QNetworkRequest::ContentTypeHeader,
                               QByteArray("application/json; charset=utf-8"));
  if (data && !data->is_null())
    exchange.body = QByteArray::fromStdString(data->dump(-1, ' ', false, Json::error_handler_t::replace));
  HttpExchange::start(*_httpClient, std::move(exchange), _timeouts, std::move(finished));
}

struct RequestClient::PendingSettle {
  bool ready = false;
  std::any payload;
  std::exception_ptr error;
  std::function<void(std::any)> succeed;
  Settled then;
};

void RequestClient::_settle(const std::optional<HttpResponse>& response, std::exception_ptr error,
                            const ReplyHandler& handle, Settled then) {
  auto pending = std::make_shared<PendingSettle>();
  pending->succeed = handle.succeed;
  pending->then = std::move(then);
  _settling.push_back(pending);
  PendingSettle* entry = pending.get();
  // Reading gives the payload of a 2xx reply (or the error it reads as), or the error with a refused
  // reply's body decoded. It touches nothing but the reply or the error, so it may run on the worker.
  using Outcome = std::pair<std::any, std::exception_ptr>;
  std::function<Outcome()> read;
  qsizetype size = 0;
  if (error || !response) {
    size = undecodedBodySize(error);
    read = [error] { return Outcome{std::any(), decodeRefusedReply(error)}; };
  } else {
    size = response->body.size();
    read = [readReply = handle.read, reply = *response]() -> Outcome {
      try {
        return {readReply(reply), nullptr};
      } catch (...) {
        return {std::any(), std::current_exception()};
      }
    };
  }
  if (size <= kLargeReplyBytes) {
    Outcome outcome = read();
    entry->payload = std::move(outcome.first);
    entry->error = outcome.second;
    entry->ready = true;
    return _flushSettled();
  }
  if (!_readers) {
    _readers = new QThreadPool(this);
    _readers->setMaxThreadCount(1);
    _readers->setObjectName(QStringLiteral("reply readers"));
  }
  // Only the reply (or the error) and the stateless reader travel; the caller's callbacks stay on this
  // thread (the queue holds the entry until it is handed on), and the result comes back as a queued call.
  _readers->start([this, entry, read = std::move(read)]() {
    Outcome outcome = read();
    QMetaObject::invokeMethod(
        this,
        [this, entry, outcome = std::move(outcome)]() mutable {
          entry->payload = std::move(outcome.first);
          entry->error = outcome.second;
          entry->ready = true;
          _flushSettled();
        },
        Qt::QueuedConnection);
  });
}

void RequestClient::_flushSettled() {
  while (!_settling.empty() && _settling.front()->ready) {
    const std::shared_ptr<PendingSettle> next = _settling.front();
    _settling.pop_front();
    if (next->error) {
      next->then(nullptr, next->error);
    } else {
      next->then([succeed = next->succeed,
                  payload = std::move(next->payload)]() mutable { succeed(std::move(payload)); },
                 nullptr);
    }
  }
}

void RequestClient::_send(const QString& path, const QString& method, const std::optional<Json>& data,
                          ReplyHandler handle, ApiErrorCallback onError) {
  _initClient();
  const QString url = isRelativePath(path) ? joinBaseAndPath(_baseUrl, path) : path;
  const Headers headers = _headers;
  _attempt(url, method, data, headers,
           [this, path, method, data, headers, handle, onError](std::optional<HttpResponse> response,
                                                                std::exception_ptr transportError) {
             const bool status200 = response && response->statusCode == 200;
             _settle(response, transportError, handle,
                     [this, path, method, data, headers, handle, onError, status200](
                         std::function<void()> succeed, std::exception_ptr error) {
                       if (!error) return succeed();
                       // A reply with status 200 is the service's answer (a service error or an unreadable
                       // envelope).
                       if (status200 || !isRelativePath(path)) return ApiException::deliver(error, onError);
                       // Both addresses are read now, so concurrent failures each flip retryHost once.
                       _retryHost = _retryHost != backupBaseUrl ? backupBaseUrl : primaryBaseUrl;
                       _attempt(joinBaseAndPath(_retryHost, path), method, data, headers,
                                [this, handle, onError](std::optional<HttpResponse> retryResponse,
                                                        std::exception_ptr retryError) {
                                  _settle(retryResponse, retryError, handle,
                                          [onError](std::function<void()> retrySucceed,
                                                    std::exception_ptr finalError) {
                                            if (!finalError) return retrySucceed();
                                            ApiException::deliver(finalError, onError);
                                          });
                                });
                     });
           });
}

void RequestClient::_upload(const QString& url, const QString& filePath, const QString& fileName,
                            ReplyHandler handle, ApiErrorCallback onError) {
  auto fail = [onError] {
    if (onError) onError(ApiException(273, ApiMessages::unknown));
  };
  // Sent at most once, like every body (see SinglePassBody).
  auto file = std::make_unique<SinglePassFile>(filePath);
  if (!isServiceAddress(url) || !file->open(QIODevice::ReadOnly)) return _later(fail);

  auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart part;
  QString quotedName = fileName;
  quotedName.replace(u'"', QLatin1String("%22"));
  part.setHeader(QNetworkRequest::ContentDispositionHeader,
                 QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(quotedName));
  part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
  part.setBodyDevice(file.get());
  file.release()->setParent(multipart);
  multipart->append(part);

  _initClient();
  HttpExchangeRequest exchange;
  exchange.request = _makeRequest(url, _headers);
  exchange.method = "POST";
  exchange.multipart = multipart;
  HttpExchange::start(
      *_httpClient, std::move(exchange), _timeouts,
      [this, handle, fail](std::optional<HttpResponse> response, std::exception_ptr transportError) {
        _settle(response, transportError, handle,
                [fail](std::function<void()> succeed, std::exception_ptr error) {
                  if (!error) return succeed();
                  fail();
                });
      });
}

void RequestClient::downloadFile(const QString& url, const QString& savePath,
                                 std::function<void(bool)> done) {
  auto finish = [done](bool ok) {
    if (done) done(ok);
  };
  const QUrl address(url);
  // Addresses come from the service's answers: only the web's schemes are fetched.
  const QString scheme = address.scheme().toLower();
  if (!address.isValid() || address.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return _later([finish] { finish(false); });

  _initClient();
  const QFileInfo target(savePath);
  auto file = std::make_unique<QSaveFile>(target.absoluteFilePath());
  // The target is replaced only by renaming a complete download over it.
  file->setDirectWriteFallback(false);
  if (!QDir().mkpath(target.absolutePath()) || !file->open(QIODevice::WriteOnly))
    return _later([finish] { finish(false); });

  QSaveFile* sink = file.release();
  sink->setParent(this);
  HttpExchangeRequest exchange;
  exchange.request = QNetworkRequest(address);
  exchange.method = "GET";
  exchange.sink = sink;
  HttpExchange::start(*_httpClient, std::move(exchange), _timeouts,
                      [sink, finish](std::optional<HttpResponse> response, std::exception_ptr) {
                        const bool ok = response.has_value() && sink->commit();
                        if (!ok) {
                          // Removes the temporary file; the target stays as it was.
                          sink->cancelWriting();
                          sink->commit();
                        }
                        sink->deleteLater();
                        finish(ok);
                      });
}
