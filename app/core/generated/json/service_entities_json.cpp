// Readers and writers of the base-information, version, log-upload, dialling-code and DNS records.
#include "core/generated/json/json_record_io.h"
#include "core/generated/json/json_text.h"
#include "core/model/service_entities.h"

ZARVO_DEFINE_RECORD(BaseInfoEntity)
ZARVO_DEFINE_RECORD(ReqVersionEntity)
ZARVO_DEFINE_RECORD(ProxyVerEntity)
ZARVO_DEFINE_RECORD(VersionInfoEntity)
ZARVO_DEFINE_RECORD(ReqUploadLogEntity)
ZARVO_DEFINE_RECORD(UploadFileEntity)
ZARVO_DEFINE_RECORD(CityCodeEntity)
ZARVO_DEFINE_RECORD(DnsInfoQuestion)
ZARVO_DEFINE_RECORD(DnsInfoAnswer)
ZARVO_DEFINE_RECORD(DnsInfoEntity)

QString VersionInfoEntity::toString() const {
  return QString::fromStdString(toJsonText(toJson()));
}
