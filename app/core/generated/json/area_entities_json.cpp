// Readers and writers of the area, node and latency records.
#include "core/generated/json/json_record_io.h"
#include "core/generated/json/json_text.h"
#include "core/model/area_entities.h"

ZARVO_DEFINE_RECORD(NodeInfoEntity)
ZARVO_DEFINE_RECORD(AreaInfoEntity)
ZARVO_DEFINE_RECORD(ResultAreaEntity)
ZARVO_DEFINE_RECORD(PingModelEntity)
ZARVO_DEFINE_RECORD(ReqReportPingEntity)
ZARVO_DEFINE_RECORD(CheckUserEntity)

QString NodeInfoEntity::toString() const {
  return QString::fromStdString(toJsonText(toJson()));
}

std::optional<QList<AreaInfoEntity>>* ResultAreaEntity::listByName(std::string_view name) {
  if (name == "games") return &games;
  if (name == "videos") return &videos;
  return nullptr;
}

const std::optional<QList<AreaInfoEntity>>* ResultAreaEntity::listByName(std::string_view name) const {
  return const_cast<ResultAreaEntity*>(this)->listByName(name);
}
