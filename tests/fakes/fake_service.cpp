#include "fakes/fake_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace {

QString fromStd(const std::string& s) {
  return QString::fromStdString(s);
}
QByteArray bytes(const std::string& s) {
  return QByteArray(s.data(), qsizetype(s.size()));
}

// Replaces "{{base}}" in every text of the value.
Json fillBase(const Json& value, const std::string& base) {
  if (value.is_string()) {
    std::string s = value.get<std::string>();
    const std::string marker = "{{base}}";
    for (size_t at = s.find(marker); at != std::string::npos; at = s.find(marker, at + base.size()))
      s.replace(at, marker.size(), base);
    return s;
  }
  if (value.is_array() || value.is_object()) {
    Json copy = value;
    for (auto& element : copy) element = fillBase(element, base);
    return copy;
  }
  return value;
}

// The local port of a socket and, when it is connected, its peer's port; false for anything else.
bool socketPorts(int fd, int* localPort, int* peerPort) {
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET)
    return false;
  sockaddr_in peer{};
  len = sizeof(peer);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  *localPort = ntohs(local.sin_port);
  *peerPort = ntohs(peer.sin_port);
  return true;
}

// The server library does not expose its connection sockets, so they are found among the process's open
// descriptors: accepted sockets are the connected ones whose local port is the server's.
void shutdownAcceptedSockets(int serverPort, int peerPort = -1) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  QList<int> fds;
  while (dirent* entry = readdir(dir)) {
    bool ok = false;
    const int fd = QByteArray(entry->d_name).toInt(&ok);
    if (ok && fd != dirfd(dir)) fds.append(fd);
  }
  closedir(dir);
  for (int fd : fds) {
    int local = 0, peer = 0;
    if (!socketPorts(fd, &local, &peer) || local != serverPort) continue;
    if (peerPort >= 0 && peer != peerPort) continue;
    shutdown(fd, SHUT_RDWR);
  }
}

template <typename Map>
auto findByPath(Map& map, const QString& path) -> decltype(map.find(path)) {
  auto exact = map.find(path);
  if (exact != map.end()) return exact;
  auto best = map.end();
  qsizetype bestLength = -1;
  for (auto it = map.begin(); it != map.end(); ++it) {
    const QString& key = it->first;
    if (!key.endsWith(u'*')) continue;
    const QString prefix = key.chopped(1);
    if (path.startsWith(prefix) && prefix.size() > bestLength) {
      best = it;
      bestLength = prefix.size();
    }
  }
  return best;
}

}  // namespace

// ---- RecordedRequest ----

bool RecordedRequest::hasHeader(const QByteArray& name) const {
  return !header(name).isNull();
}

QByteArray RecordedRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value.isNull() ? QByteArray("") : value;
  }
  return {};
}

Json RecordedRequest::json() const {
  if (body.isEmpty()) return nullptr;
  return Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

// ---- FakeReply ----

FakeReply FakeReply::envelope(const Json& data, qint64 code, const QString& msg) {
  Json body = Json::object();
  body["code"] = code;
  body["msg"] = msg.toStdString();
  body["data"] = data;
  FakeReply reply;
  reply.body = bytes(body.dump());
  return reply;
}

FakeReply FakeReply::serviceError(qint64 code, const QString& msg) {
  return envelope(nullptr, code, msg);
}

FakeReply FakeReply::withStatus(int status, const QByteArray& body, const QByteArray& contentType) {
  FakeReply reply;
  reply.status = status;
  reply.body = body;
  reply.contentType = contentType;
  return reply;
}

FakeReply FakeReply::malformed() {
  return withStatus(200, "{\"code\": 0, \"msg\": \"ok\", \"data\": {");
}

FakeReply FakeReply::drop() {
  FakeReply reply;
  reply.dropConnection = true;
  return reply;
}

FakeReply FakeReply::stall(std::chrono::milliseconds wait) {
  FakeReply reply;
  reply.usualAnswer = true;
  reply.stallBeforeReply = wait;
  return reply;
}

FakeReply FakeReply::pause(std::chrono::milliseconds wait) {
  FakeReply reply;
  reply.usualAnswer = true;
  reply.pauseInBody = wait;
  return reply;
}

FakeReply FakeReply::stallUnread(std::chrono::milliseconds wait) {
  FakeReply reply;
  reply.usualAnswer = true;
  reply.stallWithoutReading = wait;
  return reply;
}

// ---- FakeService ----

struct FakeService::State {
  explicit State(bool tls)
      : tls(tls),
        serverPointer(tls ? std::make_unique<httplib::SSLServer>(ZARVO_FAKE_TLS_DIR "/cert.pem",
                                                                 ZARVO_FAKE_TLS_DIR "/key.pem")
                          : std::make_unique<httplib::Server>()),
        server(*serverPointer) {}

  bool tls;
  std::unique_ptr<httplib::Server> serverPointer;
  httplib::Server& server;
  std::thread thread;
  std::atomic<int> port{0};
  bool started = false;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  Json fixtures = Json::object();
  std::map<QString, Json> data;
  std::map<QString, FakeReply> replies;
  std::map<QString, Handler> handlers;
  std::map<QString, std::deque<FakeReply>> pending;
  QList<RecordedRequest> recorded;

  std::string base() const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port.load());
  }

  // Waits for the duration or until the fake stops; true when the whole time passed.
  bool sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, duration, [this] { return stopping; });
  }

  bool isStopping() const {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // A failNext reply (consumed) or a setReply reply of the path.
  std::optional<FakeReply> takeOverride(const QString& path) {
    std::lock_guard lock(mutex);
    auto queued = findByPath(pending, path);
    if (queued != pending.end() && !queued->second.empty()) {
      FakeReply reply = queued->second.front();
      queued->second.pop_front();
      return reply;
    }
    auto fixed = findByPath(replies, path);
    if (fixed != replies.end()) return fixed->second;
    return std::nullopt;
  }

  // The path's answer without failNext and setReply: a handler, setData, then the fixtures.
  FakeReply usualAnswer(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      auto found = findByPath(handlers, request.path);
      if (found != handlers.end()) handler = found->second;
    }
    if (handler) return handler(request);
    std::lock_guard lock(mutex);
    auto overridden = findByPath(data, request.path);
    if (overridden != data.end()) return FakeReply::envelope(overridden->second);
    const Json entry = fixtureEntry(request.path);
    if (entry.is_null()) return FakeReply::withStatus(404, "not found", "text/plain");
    if (entry.contains("raw")) {
      return FakeReply::withStatus(200, bytes(fillBase(entry["raw"], base()).get<std::string>()),
                                   QByteArray::fromStdString(entry.value("contentType", "text/plain")));
    }
    return FakeReply::envelope(fillBase(entry.value("data", Json()), base()), entry.value("code", 0),
                               QString::fromStdString(entry.value("msg", "success")));
  }

  // The fixture entry of the path (exact, else the longest "prefix*" key); null when none. Caller locks.
  Json fixtureEntry(const QString& path) const {
    const std::string key = path.toStdString();
    if (fixtures.contains(key)) return fixtures[key];
    Json best;
    size_t bestLength = 0;
    for (auto it = fixtures.begin(); it != fixtures.end(); ++it) {
      const std::string& pattern = it.key();
      if (pattern.empty() || pattern.back() != '*') continue;
      const std::string prefix = pattern.substr(0, pattern.size() - 1);
      if (key.rfind(prefix, 0) == 0 && prefix.size() >= bestLength) {
        best = it.value();
        bestLength = prefix.size();
      }
    }
    return best;
  }

  void record(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    recorded.append(request);
  }

  void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    RecordedRequest request;
    request.method = fromStd(req.method);
    const std::string target = req.target.empty() ? req.path : req.target;
    const size_t question = target.find('?');
    request.path = fromStd(req.path);
    if (question != std::string::npos) request.query = fromStd(target.substr(question + 1));
    for (const auto& [name, value] : req.headers) request.headers.append({bytes(name), bytes(value)});

    std::optional<FakeReply> chosen = takeOverride(request.path);
    if (chosen && chosen->stallWithoutReading) {
      record(request);
      if (!sleep(*chosen->stallWithoutReading)) return drop(req);
      // The body was never read: answer and close, the rest of the upload is of no interest.
      res.set_header("Connection", "close");
    } else {
      if (reader && req.is_multipart_form_data()) {
        (*reader)(
            [&](const httplib::MultipartFormData& part) {
              request.files.append(
                  {fromStd(part.name), fromStd(part.filename), fromStd(part.content_type), {}});
              return true;
            },
            [&](const char* data, size_t length) {
              request.files.last().content.append(data, qsizetype(length));
              return true;
            });
      } else if (reader) {
        (*reader)([&](const char* data, size_t length) {
          request.body.append(data, qsizetype(length));
          return true;
        });
      } else {
        request.body = bytes(req.body);
      }
      record(request);
    }

    FakeReply reply = chosen ? *chosen : usualAnswer(request);
    if (chosen && chosen->usualAnswer) {
      const FakeReply usual = usualAnswer(request);
      reply.status = usual.status;
      reply.contentType = usual.contentType;
      reply.body = usual.body;
    }
    if (reply.dropConnection) return drop(req);
    if (reply.stallBeforeReply.count() > 0 && !sleep(reply.stallBeforeReply)) return drop(req);

    res.status = reply.status;
    const std::string contentType = reply.contentType.toStdString();
    if (reply.pauseInBody.count() > 0 && reply.body.size() > 1) {
      const std::string body = reply.body.toStdString();
      const size_t half = body.size() / 2;
      const auto pause = reply.pauseInBody;
      res.set_content_provider(body.size(), contentType,
                               [this, body, half, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < half) {
                                   sink.write(body.data(), half);
                                   return sleep(pause);
                                 }
                                 sink.write(body.data() + offset, body.size() - offset);
                                 return true;
                               });
    } else {
      res.set_content(reply.body.toStdString(), contentType);
    }
  }

  void drop(const httplib::Request& req) { shutdownAcceptedSockets(port.load(), req.remote_port); }
};

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options) : _state(std::make_shared<State>(options.tls)) {
  std::ifstream in(ZARVO_FAKE_FIXTURES_FILE);
  _state->fixtures = Json::parse(in, nullptr, false);
  if (_state->fixtures.is_discarded()) _state->fixtures = Json::object();

  State* state = _state.get();
  auto& server = state->server;
  // Stalled handlers and kept-alive connections each hold a worker.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(5);
  server.Get(".*", [state](const httplib::Request& req, httplib::Response& res) {
    state->serve(req, res, nullptr);
  });
  server.Post(".*", [state](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { state->serve(req, res, &reader); });
}

FakeService::~FakeService() {
  stop();
}

bool FakeService::start() {
  if (_state->started) return true;
  const int port = _state->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return false;
  _state->port = port;
  _state->started = true;
  State* state = _state.get();
  _state->thread = std::thread([state] { state->server.listen_after_bind(); });
  // stop() only works once the server runs.
  while (!_state->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void FakeService::stop() {
  if (!_state->started) return;
  {
    std::lock_guard lock(_state->mutex);
    _state->stopping = true;
  }
  _state->wake.notify_all();
  _state->server.stop();
  // Kept-alive connections would otherwise hold their workers until the keep-alive time runs out.
  shutdownAcceptedSockets(_state->port.load());
  if (_state->thread.joinable()) _state->thread.join();
  _state->started = false;
}

int FakeService::port() const {
  return _state->port.load();
}

QString FakeService::baseUrl() const {
  return QString::fromStdString(_state->base());
}

QString FakeService::tlsCertificatePath() {
  return QStringLiteral(ZARVO_FAKE_TLS_DIR "/cert.pem");
}

void FakeService::setData(const QString& path, const Json& data) {
  std::lock_guard lock(_state->mutex);
  _state->data[path] = data;
}

void FakeService::setReply(const QString& path, const FakeReply& reply) {
  std::lock_guard lock(_state->mutex);
  _state->replies[path] = reply;
}

void FakeService::setHandler(const QString& path, Handler handler) {
  std::lock_guard lock(_state->mutex);
  _state->handlers[path] = std::move(handler);
}

void FakeService::failNext(const QString& path, const FakeReply& reply, int times) {
  std::lock_guard lock(_state->mutex);
  for (int i = 0; i < times; ++i) _state->pending[path].push_back(reply);
}

void FakeService::resetReplies() {
  std::lock_guard lock(_state->mutex);
  _state->data.clear();
  _state->replies.clear();
  _state->handlers.clear();
  _state->pending.clear();
}

QList<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(_state->mutex);
  return _state->recorded;
}

QList<RecordedRequest> FakeService::requestsTo(const QString& path) const {
  QList<RecordedRequest> matching;
  for (const RecordedRequest& request : requests()) {
    if (request.path == path) matching.append(request);
  }
  return matching;
}

int FakeService::requestCount() const {
  std::lock_guard lock(_state->mutex);
  return int(_state->recorded.size());
}

void FakeService::clearRequests() {
  std::lock_guard lock(_state->mutex);
  _state->recorded.clear();
}

Json FakeService::fixtureData(const QString& path) const {
  std::lock_guard lock(_state->mutex);
  const Json entry = _state->fixtureEntry(path);
  if (!entry.is_object() || !entry.contains("data")) return nullptr;
  return fillBase(entry["data"], _state->base());
}

// ---- HangingListener ----

HangingListener::HangingListener() {
  _listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (_listenFd < 0 || bind(_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(_listenFd, 0) != 0)
    return;
  socklen_t len = sizeof(address);
  getsockname(_listenFd, reinterpret_cast<sockaddr*>(&address), &len);
  _port = ntohs(address.sin_port);
  // With a backlog of 0 the queue holds one connection; once it is full, new handshakes are not answered.
  for (int i = 0; i < 3; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    _fillers.append(fd);
  }
  // Let the fillers' handshakes settle so that the queue is full before the test connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

HangingListener::~HangingListener() {
  for (int fd : _fillers) ::close(fd);
  if (_listenFd >= 0) ::close(_listenFd);
}

QString HangingListener::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}
