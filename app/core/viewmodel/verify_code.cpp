#include "core/viewmodel/verify_code.h"

#include <QPointer>

#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/common/base_view_model.h"
#include "core/utils/count_down_utils.h"

int followCountDown(CountDownUtils& countDown, BaseViewModel* vm, std::function<void(int)> setCountDown) {
  QPointer<BaseViewModel> self(vm);
  const int id = countDown.addListener([self, setCountDown = std::move(setCountDown)](int count) {
    if (self) setCountDown(count);
  });
  QObject::connect(vm, &QObject::destroyed, [&countDown, id] { countDown.removeListener(id); });
  return countDown.count;
}

void requestVerifyCode(BaseViewModel* vm, const ReqAuthCodeEntity& req, std::function<void()> onSuccess,
                       ApiErrorCallback onError) {
  QPointer<BaseViewModel> self(vm);
  HttpUtils().request(
      [=](HttpUtils::Call call) {
        ApiService::instance().sendCode(req, call.guard([=](std::optional<VerifyCodeEntity>) {
          call.done();
          if (self && !self->disposed() && onSuccess) onSuccess();
        }),
                                        call.errorHandler());
      },
      [self, onError](const ApiException& error) {
        if (self && !self->disposed() && onError) onError(error);
      });
}
