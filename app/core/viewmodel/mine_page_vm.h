#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/base_view_model.h"
#include "core/model/account_entities.h"
#include "core/model/device_entities.h"

class ApiException;

// The view model of the account page: the signed-in user, refreshed from the service, and the account's
// signed-in devices. It removes a device and, after a logout, signs in as a guest.
class MinePageVM : public BaseViewModel {
  Q_OBJECT
 public:
  using Success = std::function<void()>;
  using Failure = std::function<void(const ApiException&)>;
  // Runs when a call ends with neither `onSuccess` nor `onError` (an answer without data, or the expired
  // login token, which the service-call runner handles on its own), so a caller can take its overlay down.
  using NoAnswer = std::function<void()>;
  // Devices are held by pointer: a removal takes out the very record the page passed, not an equal one.
  using Device = std::shared_ptr<DeviceInfoEntity>;

  // Reads the stored user once.
  MinePageVM();

  QList<Device> devices;
  std::optional<UserInfoEntity> userInfo;

  // Refreshes the user from the service: stores it, announces it with "event_user_info" and calls
  // `onSuccess` (also for an answer without data). Callbacks run even after disposal.
  void getUserInfo(Success onSuccess, Failure onError, NoAnswer onNoAnswer = {});
  // Appends the account's devices (no clearing), notifies and calls `onSuccess`. An answer without data
  // calls nobody but `onNoAnswer`. Callbacks run even after disposal.
  void getDeviceList(const std::optional<QString>& userName, Success onSuccess, Failure onError,
                     NoAnswer onNoAnswer = {});
  // Whether the callbacks of a call still run once the page has gone (the model disposed): a confirmed
  // logout must finish whatever the user does next.
  enum class AfterDispose { Silent, StillCall };

  // Ends the device's sign-in, with the loading overlay. Once the service accepted, a device other than
  // this computer's (`isSelf` false) leaves `devices`. Nobody is called after disposal unless asked.
  void removeDevice(const Device& device, bool isSelf, Success onSuccess, Failure onError,
                    AfterDispose afterDispose = AfterDispose::Silent);
  // Signs in as a new guest, with the loading overlay: stores the guest's token, then the guest user, and
  // emits "event_logout" with it; an answer without its user stores nothing and fails. Nobody is called
  // after disposal unless asked.
  void guestLogin(Success onSuccess, Failure onError, AfterDispose afterDispose = AfterDispose::Silent);
};
