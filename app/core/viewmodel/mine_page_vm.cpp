#include "core/viewmodel/mine_page_vm.h"

#include <QPointer>

#include "core/api/api_exception.h"
#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/api/sign_in_account.h"
#include "core/common/event_bus.h"
#include "core/utils/sp_util.h"

namespace {

// Runs `block` with a completion handle that, once the runner has handled the end of the call (it handles
// a failure synchronously inside `fail`), calls `onNoAnswer` unless one of the caller's callbacks ran.
HttpUtils::Block tracked(std::shared_ptr<bool> answered, MinePageVM::NoAnswer onNoAnswer,
                         std::function<void(HttpUtils::Call)> block) {
  return [answered = std::move(answered), onNoAnswer = std::move(onNoAnswer),
          block = std::move(block)](HttpUtils::Call call) {
    block(HttpUtils::Call([call, answered, onNoAnswer](std::exception_ptr error) {
      if (error)
        call.fail(error);
      else
        call.done();
      if (!*answered && onNoAnswer) onNoAnswer();
      *answered = true;
    }));
  };
}

bool alive(const QPointer<MinePageVM>& vm) {
  return vm && !vm->disposed();
}

}  // namespace

MinePageVM::MinePageVM() : userInfo(SpUtil::instance().getUserInfo()) {}

void MinePageVM::getUserInfo(Success onSuccess, Failure onError, NoAnswer onNoAnswer) {
  QPointer<MinePageVM> self(this);
  auto answered = std::make_shared<bool>(false);
  HttpUtils().request(
      tracked(answered, std::move(onNoAnswer),
              [self, answered, onSuccess = std::move(onSuccess)](HttpUtils::Call call) {
                ApiService::instance().getUserInfo(
                    call.then([self, answered, onSuccess](std::optional<UserInfoEntity> user) {
                      if (user) {
                        if (self) self->userInfo = user;
                        eventBus.emit(Events::userInfo, *user);
                        SpUtil::instance().setUserInfo(*user);
                      }
                      *answered = true;
                      if (onSuccess) onSuccess();
                    }),
                    call.errorHandler());
              }),
      [answered, onError = std::move(onError)](const ApiException& error) {
        *answered = true;
        if (onError) onError(error);
      },
      false);
}

void MinePageVM::getDeviceList(const std::optional<QString>& userName, Success onSuccess, Failure onError,
                               NoAnswer onNoAnswer) {
  ReqDeviceListEntity req;
  req.userName = userName;
  QPointer<MinePageVM> self(this);
  auto answered = std::make_shared<bool>(false);
  HttpUtils().request(
      tracked(answered, std::move(onNoAnswer),
              [self, req, answered, onSuccess = std::move(onSuccess)](HttpUtils::Call call) {
                ApiService::instance().getDeviceList(
                    req, call.then([self, answered, onSuccess](std::optional<ResultDevicesEntity> answer) {
                      if (!answer) return;
                      if (!answer->devices) throw ApiException(-1, ApiMessages::unknown);
                      if (self) {
                        for (const DeviceInfoEntity& device : *answer->devices)
                          self->devices.append(std::make_shared<DeviceInfoEntity>(device));
                        self->notifyListeners();
                      }
                      *answered = true;
                      if (onSuccess) onSuccess();
                    }),
                    call.errorHandler());
              }),
      [answered, onError = std::move(onError)](const ApiException& error) {
        *answered = true;
        if (onError) onError(error);
      },
      false);
}

void MinePageVM::removeDevice(const Device& device, bool isSelf, Success onSuccess, Failure onError,
                              AfterDispose afterDispose) {
  ReqRemoveDeviceEntity req;
  if (device) req.devId = device->devId;
  QPointer<MinePageVM> self(this);
  const bool stillCall = afterDispose == AfterDispose::StillCall;
  HttpUtils().request(
      [self, req, device, isSelf, stillCall, onSuccess = std::move(onSuccess)](HttpUtils::Call call) {
        ApiService::instance().removeDevice(
            req,
            // The call ends before `onSuccess` runs: a logout's guest login shows its own overlay there,
            // which the end of this call would otherwise take down while the login is still on its way.
            call.guard(
                [call, self, device, isSelf, stillCall, onSuccess](std::optional<ReqRemoveDeviceEntity>) {
                  call.done();
                  if (!alive(self) && !stillCall) return;
                  if (!isSelf && alive(self)) {
                    self->devices.removeOne(device);
                    self->notifyListeners();
                  }
                  if (onSuccess) onSuccess();
                }),
            call.errorHandler());
      },
      [self, stillCall, onError = std::move(onError)](const ApiException& error) {
        if ((alive(self) || stillCall) && onError) onError(error);
      });
}

void MinePageVM::guestLogin(Success onSuccess, Failure onError, AfterDispose afterDispose) {
  QPointer<MinePageVM> self(this);
  const bool stillCall = afterDispose == AfterDispose::StillCall;
  auto reach = [self, stillCall] { return alive(self) || stillCall; };
  HttpUtils().request(
      [self, reach, onSuccess = std::move(onSuccess)](HttpUtils::Call call) {
        ApiService::instance().guestLogin(
            call.guard([self, reach, call, onSuccess](std::optional<ResultUserInfoEntity> answer) {
              if (!answer) {
                if (reach() && onSuccess) onSuccess();
                return call.done();
              }
              // Token and user are stored together or not at all: an answer without either fails here.
              const SignInAccount account = signInAccount(*answer);
              if (self) self->userInfo = account.user;
              // The user's own sign-out: the guest is stored (token and user in one write; a guest has no
              // password) and announced once stored.
              SpUtil::instance().storeAccount(account.token, account.user, QString(), AccountChange::ByUser,
                                              [reach, call, user = account.user, onSuccess] {
                                                eventBus.emit(Events::logout, user);
                                                if (reach() && onSuccess) onSuccess();
                                                call.done();
                                              });
            }),
            call.errorHandler());
      },
      [reach, onError = std::move(onError)](const ApiException& error) {
        if (reach() && onError) onError(error);
      });
}
