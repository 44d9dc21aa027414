#pragma once
// A stand-in for the service's REST API on 127.0.0.1, for tests that drive the real HTTP client.
//
// It serves every endpoint from fixtures (tests/fakes/fixtures/service.json, "{{base}}" in a text is
// replaced by the fake's own base address), records every request it receives, and can be told to answer
// a path differently: another status, a malformed body, a service error, a reply that stalls or pauses,
// a request body it never reads, or a dropped connection. The server runs on its own thread; every public
// member is thread-safe and none of them blocks for long, so tests call them from the UI thread.
#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/generated/json/json_value.h"

// One file part of a multipart request.
struct RecordedFilePart {
  QString name;
  QString fileName;
  QString contentType;
  QByteArray content;
};

// One request as the fake received it.
struct RecordedRequest {
  QString method;
  QString path;   // without the query
  QString query;  // the raw query text, empty when none
  // The server library drops headers whose value is empty; a test of those reads the raw request itself.
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;  // empty for multipart requests (see files) and for requests whose body was not read
  QList<RecordedFilePart> files;

  bool hasHeader(const QByteArray& name) const;
  // The first value of the header (names compare case-insensitively); a null array when absent.
  QByteArray header(const QByteArray& name) const;
  // The body parsed as JSON; a discarded value when it is not JSON, null when the body is empty.
  Json json() const;
};

// How the fake answers one request.
struct FakeReply {
  int status = 200;
  QByteArray contentType = "application/json";
  QByteArray body;
  // Wait this long before answering at all (a reply that does not begin in time).
  std::chrono::milliseconds stallBeforeReply{0};
  // Send the first half of the body, wait this long, then send the rest (a pause inside the body).
  std::chrono::milliseconds pauseInBody{0};
  // Leave the request body unread (so a large upload stops moving) and wait this long before answering.
  std::optional<std::chrono::milliseconds> stallWithoutReading;
  // Close the connection without any answer.
  bool dropConnection = false;
  // Take status, content type and body from the path's usual answer (fixture, setReply or setHandler).
  bool usualAnswer = false;

  // The service's envelope {"code", "msg", "data"}.
  static FakeReply envelope(const Json& data, qint64 code = 0,
                            const QString& msg = QStringLiteral("success"));
  // A service error: status 200, the given code and message, null data.
  static FakeReply serviceError(qint64 code, const QString& msg);
  // Any status with a raw body.
  static FakeReply withStatus(int status, const QByteArray& body = {},
                              const QByteArray& contentType = "application/json");
  // Status 200 announced as JSON whose body is not JSON.
  static FakeReply malformed();
  static FakeReply drop();
  // The path's usual answer, begun only after the wait.
  static FakeReply stall(std::chrono::milliseconds wait);
  // The path's usual answer with a pause of `wait` in the middle of its body.
  static FakeReply pause(std::chrono::milliseconds wait);
  // The request body is left unread for `wait`, then the path's usual answer follows.
  static FakeReply stallUnread(std::chrono::milliseconds wait);
};

class FakeService {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  struct Options {
    // Serve HTTPS with the self-signed certificate of tlsCertificatePath() (for 127.0.0.1).
    bool tls = false;
  };

  FakeService();
  explicit FakeService(Options options);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Binds an ephemeral port on 127.0.0.1 and starts serving; returns false when the port could not be bound.
  bool start();
  // Stops serving, wakes stalled handlers and closes every open connection. Called by the destructor.
  void stop();

  int port() const;
  // "http://127.0.0.1:<port>" ("https://" with TLS), without a trailing slash.
  QString baseUrl() const;
  // The PEM certificate that the TLS fake presents; no system trusts it.
  static QString tlsCertificatePath();

  // Replaces the fixture data of a path (answered as a success envelope from now on).
  void setData(const QString& path, const Json& data);
  // Answers the path with this reply from now on. A path ending in "*" matches every path with that prefix.
  void setReply(const QString& path, const FakeReply& reply);
  // Answers the path through the handler from now on (runs on the server's thread).
  void setHandler(const QString& path, Handler handler);
  // Answers the next `times` requests to the path with this reply, then goes back to the path's usual answer.
  void failNext(const QString& path, const FakeReply& reply, int times = 1);
  // Forgets every override: setData, setReply, setHandler and pending failNext.
  void resetReplies();

  QList<RecordedRequest> requests() const;
  QList<RecordedRequest> requestsTo(const QString& path) const;
  int requestCount() const;
  void clearRequests();

  // The fixture data of a path with "{{base}}" filled in (null when the path has none).
  Json fixtureData(const QString& path) const;

 private:
  struct State;
  std::shared_ptr<State> _state;
};

// A TCP port on 127.0.0.1 where a connect never completes: the socket listens with a backlog of 0, never
// accepts, and its queue is filled first, so further connection attempts hang until the client gives up.
class HangingListener {
 public:
  HangingListener();
  ~HangingListener();
  HangingListener(const HangingListener&) = delete;
  HangingListener& operator=(const HangingListener&) = delete;

  int port() const { return _port; }
  QString baseUrl() const;

 private:
  int _listenFd = -1;
  QList<int> _fillers;
  int _port = 0;
};
