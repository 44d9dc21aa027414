#pragma once
// The view-model fields a node choice reads and writes, bound to a HomePagePing. Tests fill the fields,
// run a choice and read what it reported and logged.
#include <QStringList>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "ui/pages/home/home_page_ping.h"

struct PingReport {
  qint64 mill;
  QString dst;
  qint64 nodeId;
  bool operator==(const PingReport&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const PingReport& r) {
  return os << "{" << r.mill << ", " << r.dst.toStdString() << ", " << r.nodeId << "}";
}

struct PingFields {
  std::shared_ptr<ResultAreaEntity> areas = std::make_shared<ResultAreaEntity>();
  QList<PingModelEntity> pingList;
  QList<NodeInfoEntity> gameOtherNodes;
  qint64 mode = 0;
  std::optional<qint64> delayMill;
  std::vector<PingReport> reports;
  QStringList logs;

  // A choice over these fields; an empty probe is the real UDP probe.
  std::unique_ptr<HomePagePing> makePing(HomePagePing::ProbeFn probe = {}) {
    HomePagePing::Bindings b;
    b.areaResult = [this] { return areas; };
    b.pingList = [this]() -> QList<PingModelEntity>& { return pingList; };
    b.gameOtherNodes = [this]() -> QList<NodeInfoEntity>& { return gameOtherNodes; };
    b.proxyMode = [this] { return mode; };
    b.reportPing = [this](qint64 mill, const QString& dst, qint64 nodeId) {
      reports.push_back({mill, dst, nodeId});
    };
    b.delayMill = [this] { return delayMill; };
    b.log = [this](const QString& line) { logs << line; };
    if (probe) b.probe = std::move(probe);
    return std::make_unique<HomePagePing>(std::move(b));
  }
};
