#pragma once
// Purchase records of the service protocol: price list, pay request and answer, recharge records.
#include "core/generated/json/json_record.h"

// One offer of membership time.
#define PAY_ITEM_ENTITY_FIELDS(F, D) \
  F(qint64, payId)                   \
  F(qint64, vipLevel)                \
  F(QString, vipName)                \
  F(QString, rmbPrice)               \
  F(QString, usdPrice)               \
  F(QString, promoteRmbPrice)        \
  F(QString, promoteUsdPrice)        \
  F(qint64, validDay)                \
  F(QString, validDayDesc)           \
  F(QString, giveDayDesc)            \
  F(qint64, showFlag)                \
  F(QString, googleProductId)        \
  F(QString, appleProductId)         \
  F(qint64, forbidden)               \
  F(QString, itemDesc)

struct PayItemEntity {
  ZARVO_RECORD(PayItemEntity, PAY_ITEM_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(PayItemEntity)

// One payment channel.
#define PAY_TYPE_ENTITY_FIELDS(F, D) \
  F(qint64, merchantId)              \
  F(QString, merchantName)           \
  F(qint64, payTypeId)               \
  F(qint64, currency)

struct PayTypeEntity {
  ZARVO_RECORD(PayTypeEntity, PAY_TYPE_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(PayTypeEntity)

// The price list.
#define RESULT_PAY_LIST_ENTITY_FIELDS(F, D) \
  F(QList<PayItemEntity>, payItems)         \
  F(QList<PayTypeEntity>, payTypes)

struct ResultPayListEntity {
  ZARVO_RECORD(ResultPayListEntity, RESULT_PAY_LIST_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ResultPayListEntity)

// Body of the pay request.
#define REQ_PAY_INFO_ENTITY_FIELDS(F, D) \
  F(qint64, userId)                      \
  F(qint64, merchantId)                  \
  F(qint64, payId)

struct ReqPayInfoEntity {
  ZARVO_RECORD(ReqPayInfoEntity, REQ_PAY_INFO_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqPayInfoEntity)

// Answer of the pay request.
#define PAY_INFO_ENTITY_FIELDS(F, D) \
  F(qint64, payMode)                 \
  F(qint64, payType)                 \
  F(qint64, orderNo)                 \
  F(QString, data)                   \
  F(QString, amount)                 \
  F(QString, callback)

struct PayInfoEntity {
  ZARVO_RECORD(PayInfoEntity, PAY_INFO_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(PayInfoEntity)

// Order-state request body; registered, never sent (the order state is asked by path).
#define REQ_ORDER_STATE_ENTITY_FIELDS(F, D) \
  F(qint64, merchantId)                     \
  F(QString, orderNo)                       \
  F(QString, data)                          \
  F(QString, transactionId)

struct ReqOrderStateEntity {
  ZARVO_RECORD(ReqOrderStateEntity, REQ_ORDER_STATE_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqOrderStateEntity)

// One purchase of the user.
#define PAY_RECORD_ENTITY_FIELDS(F, D) \
  F(PayItemEntity, payItem)            \
  F(QString, orderNo)                  \
  F(QString, addTime)                  \
  F(qint64, payType)                   \
  F(double, rmbPay)                    \
  F(double, usdPay)                    \
  F(qint64, giveDay)

struct PayRecordEntity {
  ZARVO_RECORD(PayRecordEntity, PAY_RECORD_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(PayRecordEntity)

// The recharge records.
#define RESULT_PAY_RECORDS_ENTITY_FIELDS(F, D) F(QList<PayRecordEntity>, records)

struct ResultPayRecordsEntity {
  ZARVO_RECORD(ResultPayRecordsEntity, RESULT_PAY_RECORDS_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ResultPayRecordsEntity)

// Paging request body; registered, never sent.
#define REQ_PAGE_ENTITY_FIELDS(F, D) \
  F(qint64, pageIndex)               \
  F(qint64, linePerPage)

struct ReqPageEntity {
  ZARVO_RECORD(ReqPageEntity, REQ_PAGE_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqPageEntity)
