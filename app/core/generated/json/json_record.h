#pragma once
// Declaration machinery of the service-protocol records.
//
// Each record lists its fields once, in an X-macro taking two macro arguments:
//
//   #define NODE_INFO_ENTITY_FIELDS(F, D) F(qint64, nodeId) F(QString, nodeName)
//   (D(bool, isExpansion, false) declares a field with a default value)
//
//   struct NodeInfoEntity {
//     ZARVO_RECORD(NodeInfoEntity, NODE_INFO_ENTITY_FIELDS)
//   };
//   ZARVO_RECORD_FUNCTIONS(NodeInfoEntity)
//
// That one list gives the members (`std::optional<type> name`, named exactly as the JSON key), the
// table of (key, member pointer) from which the generic reader and writer are derived, `fromJson`,
// `toJson`, a defaulted `operator==`, and the free functions `NodeInfoEntityFromJson` /
// `NodeInfoEntityToJson`. The definitions come from ZARVO_DEFINE_RECORD (json_record_io.h) in one .cpp
// per record group; the converter's registry lists the record types (json_convert.h).
//
// Field types: qint64, double, bool, QString, another record, QList<QString> or QList<record>.
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "core/generated/json/json_value.h"

// Raised by a record reader that cannot read its input (a list key that holds something other than an
// array, a list element that reads as nothing, a value that is not a JSON object where a record is
// expected), by the envelope reader for an array payload with a non-object element, and by the envelope
// writer for an envelope whose "code" or "msg" is unset. `JsonConvert::convert` never lets it out: there a
// failing reader makes the value read as nothing.
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace json_record {

// One JSON key of record R and the member that holds it.
template <class R, class T>
struct Field {
  using Record = R;
  using Type = T;
  std::string_view key;
  std::optional<T> R::*member;
};

struct FieldsBegin {};

template <class... F>
constexpr std::tuple<F...> makeFields(FieldsBegin, F... fields) {
  return std::tuple<F...>{fields...};
}

}  // namespace json_record

#define ZARVO_RECORD_MEMBER_(type, name) std::optional<type> name;
#define ZARVO_RECORD_MEMBER_D_(type, name, init) std::optional<type> name = init;
#define ZARVO_RECORD_FIELD_(type, name)           \
  , ::json_record::Field<ZarvoRecordSelf, type> { \
#name, &ZarvoRecordSelf::name                 \
  }
#define ZARVO_RECORD_FIELD_D_(type, name, init) ZARVO_RECORD_FIELD_(type, name)

// Inside the struct body: members, field table, reader, writer and equality.
#define ZARVO_RECORD(Name, FIELDS)                                                         \
  FIELDS(ZARVO_RECORD_MEMBER_, ZARVO_RECORD_MEMBER_D_)                                     \
  using ZarvoRecordSelf = Name;                                                            \
  static constexpr std::string_view typeName = #Name;                                      \
  static constexpr auto jsonFields() {                                                     \
    return ::json_record::makeFields(                                                      \
        ::json_record::FieldsBegin {} FIELDS(ZARVO_RECORD_FIELD_, ZARVO_RECORD_FIELD_D_)); \
  }                                                                                        \
  /* Reads a JSON object; throws JsonReadError when the record cannot be read. */          \
  static Name fromJson(const Json& json);                                                  \
  /* Every key in table order; empty fields as null. */                                    \
  Json toJson() const;                                                                     \
  bool operator==(const Name&) const = default;

// After the struct: the free reader and writer named after the record.
#define ZARVO_RECORD_FUNCTIONS(Name)     \
  Name Name##FromJson(const Json& json); \
  Json Name##ToJson(const Name& entity);

// True for the types declared with ZARVO_RECORD.
template <class T>
concept JsonRecord = requires {
  T::jsonFields();
  { T::typeName } -> std::convertible_to<std::string_view>;
};
