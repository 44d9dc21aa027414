#pragma once
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>
#include <any>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/api/http_exchange.h"
#include "core/generated/json/json_convert.h"
#include "core/generated/json/json_dom_reader.h"
#include "core/model/api_response_entity.h"

class QThreadPool;

// The service's API base addresses: a scheme and a host, no trailing slash (the endpoint paths begin with
// "/"). They start with the built-in values; when the HTTP client is created the stored base information's
// "apiUrls" replaces them, and the splash screen replaces them with the fresh base information (both through
// RequestClient::useApiUrls).
extern QString primaryBaseUrl;
extern QString backupBaseUrl;

// Whether an address is one that the login token (and the bodies of logins and registrations) may be sent
// to: an absolute https URL with a host, or an http URL whose host is a loopback address (local testing).
// The API, payment and log-upload addresses of the base information count only when they pass.
bool isServiceAddress(const QString& address);
// isServiceAddress, with a log line (naming `what`, never a token) for an address that fails.
bool acceptServiceAddress(const QString& address, QLatin1StringView what);

// The one HTTP client of the app logic. Runs on the UI event loop; every callback is called there, never
// before the call that started it has returned.
//
// A request to a relative path (one that begins with "/") goes to the client's base address; any other path
// is an absolute address. When it fails in transport or with a status other than 200, it is retried once, at
// once, on the other address of the pair, and that address (`retryHost`) stays the base address for the rest
// of the run. Absolute addresses and failures of a reply with status 200 (service errors, unreadable
// envelopes) are never retried. Only the outcome of the last attempt is reported.
//
// TLS certificates are verified against the system's trust store. The shared headers (the login token
// among them) go only to addresses that pass isServiceAddress, and redirects of such requests stay on the
// same scheme, host and port; a request whose address fails is not sent. A request with a body reaches its
// address at most once per attempt: Qt does not send it again by itself after a dropped connection.
//
// A reply body larger than kLargeReplyBytes is read (parsed and turned into the result type, or for a
// refused reply into its error) on a worker thread; the result comes back as a queued call. Outcomes are
// handed on in the order the replies finished, so a small reply never overtakes a large one that finished
// before it.
class RequestClient : public QObject {
  Q_OBJECT
 public:
  template <class T>
  using SuccessCallback = std::function<void(std::optional<T>)>;

  static const QString builtInPrimaryBaseUrl;
  static const QString builtInBackupBaseUrl;

  static RequestClient& instance();

  // Takes a base information's "apiUrls": the entries that pass isServiceAddress, in order, give
  // primaryBaseUrl (the first) and backupBaseUrl (the second); the others are dropped with a log line. With
  // no valid entry both addresses keep their values.
  static void useApiUrls(const QList<QString>& apiUrls);

  // Reply bodies larger than this are read off the event loop.
  static constexpr qsizetype kLargeReplyBytes = 64 * 1024;

  // One service request: completes with the envelope's payload read as T (Json: as decoded; nothing for a
  // payload that is absent or unreadable), or fails with an ApiException. `data` null or empty: no body.
  template <class T>
  void request(const QString& path, const QString& method, const std::optional<Json>& data,
               SuccessCallback<T> onSuccess, ApiErrorCallback onError);

  // POST with a JSON body: a record (written with its toJson), a Json value, or std::nullopt for none.
  template <class T, class D>
  void post(const QString& path, const D& data, SuccessCallback<T> onSuccess, ApiErrorCallback onError) {
    request<T>(path, QStringLiteral("POST"), _convertRequestData(data), std::move(onSuccess),
               std::move(onError));
  }
  template <class T>
  void get(const QString& path, SuccessCallback<T> onSuccess, ApiErrorCallback onError) {
    request<T>(path, QStringLiteral("GET"), std::nullopt, std::move(onSuccess), std::move(onError));
  }

  // Multipart POST of one file in the form field "file", sent under `fileName`, to an absolute address.
  // Every failure, a missing file included, is code 273 with "未知错误"; there is no retry.
  template <class T>
  void uploadFile(const QString& url, const QString& filePath, const QString& fileName,
                  SuccessCallback<T> onSuccess, ApiErrorCallback onError);

  // GETs an http or https address into the file, creating missing folders. The shared headers are not sent:
  // the address comes from a service answer and may name any host. The body goes to a temporary
  // file beside the target, which replaces the target only when the whole body arrived with a 2xx status,
  // so a failed download leaves an existing file as it was. `done` receives whether it worked.
  void downloadFile(const QString& url, const QString& savePath, std::function<void(bool)> done);

  // The base address chosen by the last failover; empty until the first one.
  QString retryHost() const { return _retryHost; }
  // The client's base address; empty until the first request, upload or download of the run.
  QString baseUrl() const { return _baseUrl; }
  bool hasHttpClient() const { return _httpClient != nullptr; }

  HttpTimeouts timeouts() const { return _timeouts; }
  void setTimeouts(const HttpTimeouts& timeouts) { _timeouts = timeouts; }

  // Back to the state at the start of a run: no HTTP client, no retryHost, the default time-outs. The
  // base addresses are left to the caller. For tests.
  void resetForTesting();

  // The body of a request: null stays nothing, a record is written with its writer.
  template <class D>
  static std::optional<Json> _convertRequestData(const D& data);

 private:
  // How a 2xx reply becomes the caller's success call. `read` turns the reply into the payload (a
  // std::optional<T> in a std::any) or throws when the reply is a failure; it touches nothing but the
  // reply, so it may run on a worker thread. `succeed` hands the payload to the caller, on the event loop.
  struct ReplyHandler {
    std::any (*read)(const HttpResponse&) = nullptr;
    std::function<void(std::any)> succeed;
  };
  // Receives a settled reply: the caller's success call, or the error the reply (or its transport)
  // ended with.
  using Settled = std::function<void(std::function<void()> succeed, std::exception_ptr error)>;
  struct PendingSettle;
  struct Headers {
    QByteArray token;
    QByteArray ostype;
  };

  RequestClient();
  void _initClient();
  void _send(const QString& path, const QString& method, const std::optional<Json>& data, ReplyHandler handle,
             ApiErrorCallback onError);
  void _attempt(const QString& url, const QString& method, const std::optional<Json>& data,
                const Headers& headers, HttpExchange::Finished finished);
  void _upload(const QString& url, const QString& filePath, const QString& fileName, ReplyHandler handle,
               ApiErrorCallback onError);
  static QNetworkRequest _makeRequest(const QString& url, const Headers& headers);
  void _later(std::function<void()> call);
  // Reads a reply, 2xx or refused (a large one on a worker thread), and passes the outcome to `then`, in
  // finishing order.
  void _settle(const std::optional<HttpResponse>& response, std::exception_ptr error,
               const ReplyHandler& handle, Settled then);
  void _flushSettled();

  template <class T>
  static std::optional<T> _handleResponse(const HttpResponse& response);
  template <class T>
  static std::optional<T> _handleBusinessResponse(const ApiResponseEntity<T>& envelope);
  template <class T>
  static std::any _readReply(const HttpResponse& response);
  template <class T>
  static ReplyHandler _replyHandler(SuccessCallback<T> onSuccess);

  std::unique_ptr<QNetworkAccessManager> _httpClient;
  QString _baseUrl;
  QString _retryHost;
  Headers _headers;
  HttpTimeouts _timeouts;
  // Replies being settled, oldest first; each is handed on once it and all before it are read.
  std::deque<std::shared_ptr<PendingSettle>> _settling;
  // One worker: large replies are read one after another.
  QThreadPool* _readers = nullptr;
};

// The base address followed directly by the path, with doubled slashes after the scheme reduced to one.
QString joinBaseAndPath(const QString& base, const QString& path);

template <class D>
std::optional<Json> RequestClient::_convertRequestData(const D& data) {
  if constexpr (std::is_same_v<D, std::nullopt_t> || std::is_same_v<D, std::nullptr_t>) {
    return std::nullopt;
  } else {
    Json json = toJsonValue(data);
    if (json.is_null()) return std::nullopt;
    return json;
  }
}

template <class T>
std::optional<T> RequestClient::_handleBusinessResponse(const ApiResponseEntity<T>& envelope) {
  if (!envelope.code) throw JsonReadError("the reply has no readable code");
  if (*envelope.code == 0) return envelope.data;
  if (!envelope.msg) throw JsonReadError("the reply has no readable msg");
  throw ApiException(*envelope.code, *envelope.msg);
}

template <class T>
std::optional<T> RequestClient::_handleResponse(const HttpResponse& response) {
  if (response.statusCode == 200) {
    // JSON text is read straight from the fast parser's tree; text that parser refuses takes the exact
    // path, which decides as before whether it is JSON at all.
    if (!response.body.isEmpty() && isJsonContentType(response.contentType)) {
      if (auto doc = json_dom::parseReplyDom(
              std::string_view(response.body.constData(), size_t(response.body.size())))) {
        if (!doc->root.is_object()) throw JsonReadError("the reply is not a JSON object");
        return _handleBusinessResponse<T>(json_dom::readEnvelope<T>(doc->root));
      }
    }
    const Json data = decodeReplyBody(response.body, response.contentType);
    if (!data.is_object()) throw JsonReadError("the reply is not a JSON object");
    return _handleBusinessResponse<T>(ApiResponseEntityFromJson<T>(data));
  }
  throw ApiException(response.statusCode, ApiMessages::unknown);
}

template <class T>
std::any RequestClient::_readReply(const HttpResponse& response) {
  return std::any(_handleResponse<T>(response));
}

template <class T>
RequestClient::ReplyHandler RequestClient::_replyHandler(SuccessCallback<T> onSuccess) {
  ReplyHandler handler;
  handler.read = &_readReply<T>;
  handler.succeed = [onSuccess = std::move(onSuccess)](std::any payload) {
    if (onSuccess) onSuccess(std::any_cast<std::optional<T>&&>(std::move(payload)));
  };
  return handler;
}

template <class T>
void RequestClient::request(const QString& path, const QString& method, const std::optional<Json>& data,
                            SuccessCallback<T> onSuccess, ApiErrorCallback onError) {
  _send(path, method, data, _replyHandler<T>(std::move(onSuccess)), std::move(onError));
}

template <class T>
void RequestClient::uploadFile(const QString& url, const QString& filePath, const QString& fileName,
                               SuccessCallback<T> onSuccess, ApiErrorCallback onError) {
  _upload(url, filePath, fileName, _replyHandler<T>(std::move(onSuccess)), std::move(onError));
}
