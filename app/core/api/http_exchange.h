#pragma once
#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "core/generated/json/json_value.h"

class QHttpMultiPart;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

// The three time-outs of a request.
struct HttpTimeouts {
  // The connection (TCP and TLS) must be made within it.
  std::chrono::milliseconds connect{20000};
  // The request body must be handed over within it once the connection is made.
  std::chrono::milliseconds send{10000};
  // The reply must begin within it after the request was sent, and its body may not pause for longer.
  std::chrono::milliseconds receive{10000};
};

// A reply whose status is from 200 to 299. The body stays undecoded here, as a refused reply's does: a large
// one is read on a worker thread (RequestClient), never while the reply finishes on the event loop.
struct HttpResponse {
  int statusCode = 0;
  QByteArray body;  // empty for a download, whose body went to the file
  QByteArray contentType;
};

// Whether a reply's content type says JSON.
bool isJsonContentType(const QByteArray& contentType);
// The body decoded as JSON when its content type is JSON and it parses; otherwise its text; null when
// empty.
Json decodeReplyBody(const QByteArray& body, const QByteArray& contentType);

// A refused reply's error carries its body undecoded (HttpClientError::rawBody). Its size (0 for any other
// error), by which the receiver decides where to decode it.
qsizetype undecodedBodySize(const std::exception_ptr& error);
// The refused reply's error with its body decoded, read as the error callers see (ApiException::normalize);
// any other error as it is. Touches nothing but the error, so it may run on a worker thread.
std::exception_ptr decodeRefusedReply(std::exception_ptr error);

// What to send.
struct HttpExchangeRequest {
  QNetworkRequest request;
  QByteArray method = "GET";
  // A JSON body, or none. A body reaches the server at most once: Qt does not send it again by itself.
  std::optional<QByteArray> body;
  // A multipart body; the reply takes it over. Its parts' devices decide whether Qt may send it again
  // (SinglePassFile: never).
  QHttpMultiPart* multipart = nullptr;
  QIODevice* sink = nullptr;  // receives the body of a 2xx reply as it arrives (downloads)
};

// One request on a QNetworkAccessManager, with the three time-outs measured per phase. The reply's error
// cannot tell the phases apart (every abort is "cancelled"), so the phase is recorded before aborting.
//
// Phases: connecting from the start (restarted when a socket starts connecting, since a reused keep-alive
// connection never reports it) until the first of `encrypted`, bytes uploaded or `requestSent`; then
// sending until the whole body was handed over (or at once when there is none); then receiving, where the
// reply's start and every further piece of its body restart the timer.
class HttpExchange : public QObject {
  Q_OBJECT
 public:
  // Exactly one of the two is set; called once, on the event loop.
  using Finished = std::function<void(std::optional<HttpResponse> response, std::exception_ptr error)>;

  static void start(QNetworkAccessManager& manager, HttpExchangeRequest request, const HttpTimeouts& timeouts,
                    Finished finished);

 private:
  enum class Phase { connecting, sending, receiving };

  HttpExchange(QNetworkReply* reply, bool hasBody, QIODevice* sink, const HttpTimeouts& timeouts,
               Finished finished);
  void onConnected();
  void onBodySent();
  void onReceiving();
  void drainToSink();
  void timeOut(int kind);
  void onFinished();

  QPointer<QNetworkReply> _reply;
  bool _hasBody;
  QPointer<QIODevice> _sink;
  bool _sinkFailed = false;
  HttpTimeouts _timeouts;
  Finished _finished;
  Phase _phase = Phase::connecting;
  std::optional<int> _timedOut;  // HttpClientError::Kind of the time-out that aborted the reply
  QTimer _connectTimer;
  QTimer _sendTimer;
  QTimer _receiveTimer;
};
