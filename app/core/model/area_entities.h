#pragma once
// Area list, node, latency and may-connect records of the service protocol.
#include <string_view>

#include "core/generated/json/json_record.h"

// One node: a server the daemon can route through.
#define NODE_INFO_ENTITY_FIELDS(F, D) \
  F(qint64, nodeId)                   \
  F(QString, nodeName)                \
  F(QString, nodeIP)                  \
  F(qint64, nodePort)                 \
  F(qint64, pingPort)                 \
  F(qint64, vipLevel)                 \
  F(qint64, nodeType)                 \
  F(qint64, nodeStatus)               \
  F(qint64, vendorType)               \
  F(qint64, weight)                   \
  F(qint64, mill)

struct NodeInfoEntity {
  ZARVO_RECORD(NodeInfoEntity, NODE_INFO_ENTITY_FIELDS)
  // toJson() as compact JSON text (for the log).
  QString toString() const;
};
ZARVO_RECORD_FUNCTIONS(NodeInfoEntity)

// One area with its nodes. isExpansion starts as false and stays false when the key is absent or null.
#define AREA_INFO_ENTITY_FIELDS(F, D) \
  F(qint64, areaId)                   \
  F(QString, areaName)                \
  F(QString, areaIconUrl)             \
  F(QList<NodeInfoEntity>, nodes)     \
  D(bool, isExpansion, false)

struct AreaInfoEntity {
  ZARVO_RECORD(AreaInfoEntity, AREA_INFO_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(AreaInfoEntity)

// The area list: game areas and video areas.
#define RESULT_AREA_ENTITY_FIELDS(F, D) \
  F(QList<AreaInfoEntity>, games)       \
  F(QList<AreaInfoEntity>, videos)

struct ResultAreaEntity {
  ZARVO_RECORD(ResultAreaEntity, RESULT_AREA_ENTITY_FIELDS)
  // Lookup by key name ("games" or "videos") for code that holds the record without knowing which list it
  // wants; nullptr for any other name.
  std::optional<QList<AreaInfoEntity>>* listByName(std::string_view name);
  const std::optional<QList<AreaInfoEntity>>* listByName(std::string_view name) const;
};
ZARVO_RECORD_FUNCTIONS(ResultAreaEntity)

// One latency result (also an element of the daemon's speed-test list).
#define PING_MODEL_ENTITY_FIELDS(F, D) \
  F(qint64, nodeId)                    \
  F(qint64, mill)                      \
  F(QString, addr)                     \
  F(QString, nodeIP)                   \
  F(qint64, state)                     \
  F(qint64, vendorType)                \
  F(qint64, weight)                    \
  F(qint64, type)

struct PingModelEntity {
  ZARVO_RECORD(PingModelEntity, PING_MODEL_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(PingModelEntity)

// Body of the latency report.
#define REQ_REPORT_PING_ENTITY_FIELDS(F, D) \
  F(qint64, nodeId)                         \
  F(qint64, mill)                           \
  F(QString, dst)                           \
  F(qint64, mode)

struct ReqReportPingEntity {
  ZARVO_RECORD(ReqReportPingEntity, REQ_REPORT_PING_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqReportPingEntity)

// Answer of the may-connect check.
#define CHECK_USER_ENTITY_FIELDS(F, D) \
  F(QString, ip)                       \
  F(QString, location)                 \
  F(qint64, disableNode)               \
  F(qint64, vipSecond)

struct CheckUserEntity {
  ZARVO_RECORD(CheckUserEntity, CHECK_USER_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(CheckUserEntity)
