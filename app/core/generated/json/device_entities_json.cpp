// Readers and writers of the device records.
#include "core/generated/json/json_record_io.h"
#include "core/model/device_entities.h"

ZARVO_DEFINE_RECORD(ReqDeviceListEntity)
ZARVO_DEFINE_RECORD(DeviceInfoEntity)
ZARVO_DEFINE_RECORD(ResultDevicesEntity)
ZARVO_DEFINE_RECORD(ReqRemoveDeviceEntity)
ZARVO_DEFINE_RECORD(ReslutRemoveDeviceEntity)
