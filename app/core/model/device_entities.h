#pragma once
// Device records of the service protocol: the signed-in devices of an account and their sign-out.
#include "core/generated/json/json_record.h"

// Body of the device-list request.
#define REQ_DEVICE_LIST_ENTITY_FIELDS(F, D) F(QString, userName)

struct ReqDeviceListEntity {
  ZARVO_RECORD(ReqDeviceListEntity, REQ_DEVICE_LIST_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqDeviceListEntity)

// One signed-in device.
#define DEVICE_INFO_ENTITY_FIELDS(F, D) \
  F(qint64, devId)                      \
  F(QString, devName)                   \
  F(qint64, ostype)                     \
  F(QString, macId)                     \
  F(QString, appVer)                    \
  F(qint64, isonline)

struct DeviceInfoEntity {
  ZARVO_RECORD(DeviceInfoEntity, DEVICE_INFO_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(DeviceInfoEntity)

// Answer of the device-list request.
#define RESULT_DEVICES_ENTITY_FIELDS(F, D) F(QList<DeviceInfoEntity>, devices)

struct ResultDevicesEntity {
  ZARVO_RECORD(ResultDevicesEntity, RESULT_DEVICES_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ResultDevicesEntity)

// Body (and declared answer type) of the sign-out request.
#define REQ_REMOVE_DEVICE_ENTITY_FIELDS(F, D) F(qint64, devId)

struct ReqRemoveDeviceEntity {
  ZARVO_RECORD(ReqRemoveDeviceEntity, REQ_REMOVE_DEVICE_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqRemoveDeviceEntity)

// A second record of the sign-out answer (the service's own spelling); registered, unused.
#define RESLUT_REMOVE_DEVICE_ENTITY_FIELDS(F, D) F(qint64, devId)

struct ReslutRemoveDeviceEntity {
  ZARVO_RECORD(ReslutRemoveDeviceEntity, RESLUT_REMOVE_DEVICE_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReslutRemoveDeviceEntity)
