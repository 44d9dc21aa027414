#pragma once
// What the login and password-reset view models share about verification codes: following the one
// countdown and asking the service for a code.
#include <functional>

#include "core/api/api_exception.h"
#include "core/model/account_entities.h"

class BaseViewModel;
class CountDownUtils;

// Hands the shared countdown's ticks to `setCountDown` for as long as `vm` lives (every page showing the
// count follows it, whichever was opened last), and stops when `vm` is destroyed. Returns the countdown's
// current value.
int followCountDown(CountDownUtils& countDown, BaseViewModel* vm, std::function<void(int)> setCountDown);

// Sends `req`; `onSuccess` runs after the loading overlay is gone, and neither callback runs once `vm` is
// destroyed or disposed.
void requestVerifyCode(BaseViewModel* vm, const ReqAuthCodeEntity& req, std::function<void()> onSuccess,
                       ApiErrorCallback onError);
