// Readers and writers of the purchase records.
#include "core/generated/json/json_record_io.h"
#include "core/model/purchase_entities.h"

ZARVO_DEFINE_RECORD(PayItemEntity)
ZARVO_DEFINE_RECORD(PayTypeEntity)
ZARVO_DEFINE_RECORD(ResultPayListEntity)
ZARVO_DEFINE_RECORD(ReqPayInfoEntity)
ZARVO_DEFINE_RECORD(PayInfoEntity)
ZARVO_DEFINE_RECORD(ReqOrderStateEntity)
ZARVO_DEFINE_RECORD(PayRecordEntity)
ZARVO_DEFINE_RECORD(ResultPayRecordsEntity)
ZARVO_DEFINE_RECORD(ReqPageEntity)
