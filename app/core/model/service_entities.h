#pragma once
// Base information, version check, log upload, dialling-code list and DNS answer records.
#include "core/generated/json/json_record.h"

// The service's base information.
#define BASE_INFO_ENTITY_FIELDS(F, D) \
  F(QString, banner)                  \
  F(QString, customUrl)               \
  F(QString, playUrl)                 \
  F(QString, helpUrl)                 \
  F(QString, officialUrl)             \
  F(qint64, regType)                  \
  F(QString, regGiveTime)             \
  F(qint64, enableGuestNode)          \
  F(QString, payUrl)                  \
  F(qint64, enableMobileCode)         \
  F(qint64, enableEMailCode)          \
  F(QString, pingGame)                \
  F(QString, pingVideo)               \
  F(QString, uploadLogUrl)            \
  F(QList<QString>, apiUrls)          \
  F(qint64, delayMill)

struct BaseInfoEntity {
  ZARVO_RECORD(BaseInfoEntity, BASE_INFO_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(BaseInfoEntity)

// Body of the version check and of the base-information request.
#define REQ_VERSION_ENTITY_FIELDS(F, D) \
  F(qint64, canalId)                    \
  F(qint64, ostype)

struct ReqVersionEntity {
  ZARVO_RECORD(ReqVersionEntity, REQ_VERSION_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqVersionEntity)

// Versions and download addresses of the rule files of one kind.
#define PROXY_VER_ENTITY_FIELDS(F, D) \
  F(QString, ipResVer)                \
  F(QString, ipResUrl)                \
  F(QString, domainResVer)            \
  F(QString, domainResUrl)

struct ProxyVerEntity {
  ZARVO_RECORD(ProxyVerEntity, PROXY_VER_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ProxyVerEntity)

// Answer of the version check.
#define VERSION_INFO_ENTITY_FIELDS(F, D) \
  F(QString, appVer)                     \
  F(qint64, isForce)                     \
  F(QString, updateUrl)                  \
  F(QString, updateDesc)                 \
  F(ProxyVerEntity, videoVer)            \
  F(ProxyVerEntity, gameVer)             \
  F(ProxyVerEntity, directVer)           \
  F(ProxyVerEntity, proxyVer)

struct VersionInfoEntity {
  ZARVO_RECORD(VersionInfoEntity, VERSION_INFO_ENTITY_FIELDS)
  // toJson() as compact JSON text.
  QString toString() const;
};
ZARVO_RECORD_FUNCTIONS(VersionInfoEntity)

// Body of the upload report; the service spells its keys in snake case.
#define REQ_UPLOAD_LOG_ENTITY_FIELDS(F, D) \
  F(QString, log_file_path)                \
  F(qint64, ostype_id)                     \
  F(QString, os_version)                   \
  F(QString, app_version)                  \
  F(qint64, userid)

struct ReqUploadLogEntity {
  ZARVO_RECORD(ReqUploadLogEntity, REQ_UPLOAD_LOG_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqUploadLogEntity)

// Answer of the multipart file upload.
#define UPLOAD_FILE_ENTITY_FIELDS(F, D) \
  F(QString, file_url)                  \
  F(QString, file_name)                 \
  F(qint64, file_size)                  \
  F(QString, file_type)

struct UploadFileEntity {
  ZARVO_RECORD(UploadFileEntity, UPLOAD_FILE_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(UploadFileEntity)

// One entry of the dialling-code list in the application's assets.
#define CITY_CODE_ENTITY_FIELDS(F, D) \
  F(QString, city)                    \
  F(QString, code)                    \
  F(QString, namePinyin)              \
  F(QString, tagIndex)

struct CityCodeEntity {
  ZARVO_RECORD(CityCodeEntity, CITY_CODE_ENTITY_FIELDS)
  // Item state of the alphabet-indexed list: not a JSON key, never read or written.
  bool showGroupHeader = false;
};
ZARVO_RECORD_FUNCTIONS(CityCodeEntity)

// A DNS answer in the JSON form of DNS-over-HTTPS services (upper-case keys as those services write them).
#define DNS_INFO_QUESTION_FIELDS(F, D) \
  F(QString, name)                     \
  F(qint64, type)

struct DnsInfoQuestion {
  ZARVO_RECORD(DnsInfoQuestion, DNS_INFO_QUESTION_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(DnsInfoQuestion)

#define DNS_INFO_ANSWER_FIELDS(F, D) \
  F(QString, name)                   \
  F(qint64, TTL)                     \
  F(qint64, type)                    \
  F(QString, data)

struct DnsInfoAnswer {
  ZARVO_RECORD(DnsInfoAnswer, DNS_INFO_ANSWER_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(DnsInfoAnswer)

#define DNS_INFO_ENTITY_FIELDS(F, D) \
  F(qint64, Status)                  \
  F(bool, TC)                        \
  F(bool, RD)                        \
  F(bool, RA)                        \
  F(bool, AD)                        \
  F(bool, CD)                        \
  F(DnsInfoQuestion, Question)       \
  F(QList<DnsInfoAnswer>, Answer)

struct DnsInfoEntity {
  ZARVO_RECORD(DnsInfoEntity, DNS_INFO_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(DnsInfoEntity)
