#include "core/viewmodel/reset_password_page_vm.h"

#include <QPointer>

#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/utils/count_down_utils.h"
#include "core/utils/sp_util.h"
#include "core/viewmodel/verify_code.h"

ResetPasswordPageVM::ResetPasswordPageVM() : _countDownUtils(CountDownUtils::instance()) {
  _countDown = followCountDown(_countDownUtils, this, [this](int count) { setCountDown(count); });
  notifyListeners();
}

void ResetPasswordPageVM::setCountDown(int value) {
  _countDown = value;
  notifyListeners();
}

void ResetPasswordPageVM::setAreaCode(const QString& value) {
  _areaCode = value;
  notifyListeners();
}

void ResetPasswordPageVM::setLoginType(int value) {
  _loginType = value;
  notifyListeners();
}

QString ResetPasswordPageVM::composedName(const QString& userName) const {
  return _loginType == 0 ? _areaCode + userName : userName;
}

void ResetPasswordPageVM::sendCode(const QString& userName, Done onSuccess, ApiErrorCallback onError) {
  ReqAuthCodeEntity req;
  // "userType" is 1 for phone, 0 for e-mail on both pages.
  req.userType = _loginType == 0 ? 1 : 0;
  req.userName = composedName(userName);
  req.canalId = ApiService::canalId;
  req.usedfor = 1;
  requestVerifyCode(this, req, std::move(onSuccess), std::move(onError));
}

void ResetPasswordPageVM::resetPasswd(const QString& recvName, const QString& newPasswd, const QString& vcode,
                                      Done onSuccess, ApiErrorCallback onError) {
  QPointer<ResetPasswordPageVM> self(this);
  ReqResetPasswdEntity req;
  req.vcode = vcode;
  req.recvName = composedName(recvName);
  req.newPasswd = newPasswd;
  req.regType = _loginType == 0 ? 2 : 1;
  HttpUtils().request(
      [=](HttpUtils::Call call) {
        ApiService::instance().resetPasswd(req, call.guard([=](std::optional<ResetPwdEntity>) {
          SpUtil::instance().setPassword(newPasswd);
          call.done();
          if (self && !self->disposed() && onSuccess) onSuccess();
        }),
                                           call.errorHandler());
      },
      [self, onError](const ApiException& error) {
        if (self && !self->disposed() && onError) onError(error);
      });
}

void ResetPasswordPageVM::startCountDown() {
  _countDownUtils.startCountDown();
}
