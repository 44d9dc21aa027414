#include "daemon/ping_runner.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "ipc/udp_probe.h"

namespace helperd {
namespace {

using Json = nlohmann::ordered_json;

struct Target {
  QHostAddress ip;
  quint16 port = 0;
};

std::optional<Target> parseAddr(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("addr");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  const QString addr = QString::fromStdString(it->get<std::string>());
  const qsizetype colon = addr.lastIndexOf(u':');
  if (colon <= 0) return std::nullopt;
  QString host = addr.left(colon);
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  bool ok = false;
  const uint port = addr.mid(colon + 1).toUInt(&ok);
  if (!ok || port == 0 || port > 65535) return std::nullopt;
  QHostAddress ip;
  if (!ip.setAddress(host)) return std::nullopt;
  return Target{ip, quint16(port)};
}

struct PingJob {
  Json list;
  std::deque<std::pair<size_t, Target>> waiting;
  int running = 0;
  int probeTimeoutMs = ipc::kUdpProbeTimeoutMs;
  QPointer<QObject> context;
  bool hasContext = false;
  std::function<void(const QString&)> done;
};

void finish(const std::shared_ptr<PingJob>& job) {
  if (job->hasContext && !job->context) return;
  const std::string text = job->list.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (job->done) job->done(QString::fromStdString(text));
}

void pump(const std::shared_ptr<PingJob>& job) {
  while (job->running < kMaxConcurrentProbes && !job->waiting.empty()) {
    auto [index, target] = job->waiting.front();
    job->waiting.pop_front();
    ++job->running;
    ipc::sendUdpProbeBestOfThree(
        target.ip, target.port,
        [job, index](std::optional<ipc::UdpProbeAnswer> answer) {
          --job->running;
          if (answer) {
            Json& entry = job->list[index];
            entry["mill"] = answer->mill;
            if (answer->state) entry["state"] = int(*answer->state);
          }
          if (job->running == 0 && job->waiting.empty())
            finish(job);
          else
            pump(job);
        },
        job->probeTimeoutMs);
  }
}

}  // namespace

void runDoPing(const QString& model, std::function<void(const QString&)> done, QObject* context,
               int probeTimeoutMs) {
  auto job = std::make_shared<PingJob>();
  job->context = context;
  job->hasContext = context != nullptr;
  job->done = std::move(done);
  job->probeTimeoutMs = probeTimeoutMs;
  const QByteArray utf8 = model.toUtf8();
  job->list = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, /*allow_exceptions=*/false);
  if (job->list.is_discarded() || !job->list.is_array()) job->list = Json::array();
  for (size_t i = 0; i < job->list.size(); ++i)
    if (std::optional<Target> target = parseAddr(job->list[i])) job->waiting.emplace_back(i, *target);
  if (job->waiting.empty()) {
    // Still answer from the event loop, as for a list with probes.
    QTimer::singleShot(0, [job] { finish(job); });
    return;
  }
  pump(job);
}

}  // namespace helperd
