#include "daemon/ping_runner.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "daemon/probe_pool.h"
#include "daemon/proxy_session.h"
#include "ipc/json_depth.h"
#include "ipc/json_parse.h"
#include "ipc/udp_probe.h"

namespace helperd {
namespace {

using Json = nlohmann::ordered_json;

std::optional<NodeAddress> parseAddr(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("addr");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return parseHostPort(QString::fromStdString(it->get<std::string>()));
}

struct PingJob {
  Json list;
  // Probes not answered yet.
  size_t remaining = 0;
  QPointer<QObject> context;
  bool hasContext = false;
  std::function<void(const QString&)> done;
};

void finish(const std::shared_ptr<PingJob>& job) {
  if (job->hasContext && !job->context) return;
  const std::string text = job->list.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (job->done) job->done(QString::fromStdString(text));
}

}  // namespace

bool runDoPing(const QString& model, std::function<void(const QString&)> done, QObject* owner, uid_t user,
               ProbePool& pool) {
  auto job = std::make_shared<PingJob>();
  job->context = owner;
  job->hasContext = owner != nullptr;
  job->done = std::move(done);
  const QByteArray utf8 = model.toUtf8();
  if (!ipc::jsonTextNestsDeeperThan(std::string_view(utf8.constData(), size_t(utf8.size()))))
    job->list = ipc::tryParseOrderedJson(std::string_view(utf8.constData(), size_t(utf8.size())))
                    .value_or(Json::array());
  if (!job->list.is_array()) job->list = Json::array();
  std::vector<std::pair<size_t, NodeAddress>> targets;
  for (size_t i = 0; i < job->list.size(); ++i)
    if (std::optional<NodeAddress> target = parseAddr(job->list[i])) targets.emplace_back(i, *target);
  if (targets.empty()) {
    // Still answer from the event loop, as for a list with probes.
    QTimer::singleShot(0, [job] { finish(job); });
    return true;
  }
  if (!pool.hasRoom(user, qsizetype(targets.size()))) return false;
  job->remaining = targets.size();
  for (const auto& [index, target] : targets) {
    pool.enqueue(owner, user, target.ip, target.port,
                 [job, index = index](std::optional<ipc::UdpProbeAnswer> answer) {
                   if (answer) {
                     Json& entry = job->list[index];
                     entry["mill"] = answer->mill;
                     if (answer->state) entry["state"] = int(*answer->state);
                   }
                   if (--job->remaining == 0) finish(job);
                 });
  }
  return true;
}

}  // namespace helperd
