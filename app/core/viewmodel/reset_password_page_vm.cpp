#include "core/viewmodel/reset_password_page_vm.h"

#include <QPointer>

#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/utils/count_down_utils.h"
#include "core/utils/sp_util.h"
#include "core/viewmodel/verify_code.h"

namespace {

// Whether the stored account is the one a reset names: a phone account by its dialling code and number
// (the account name, or the phone number where the record carries the code), an e-mail account by its
// address. A password stored beside any other account would be sent, and checked, as that account's.
bool isStoredAccount(const QString& name, bool phone) {
  const std::optional<UserInfoEntity> user = SpUtil::instance().getUserInfo();
  if (!user || user->isGuest == 1) return false;
  const auto names = [&](const std::optional<QString>& field) {
    if (!field || field->isEmpty()) return false;
    return phone ? *field == name : field->compare(name, Qt::CaseInsensitive) == 0;
  };
  return names(user->userName) || names(phone ? user->mobile : user->email);
}

}  // namespace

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
  const bool phone = _loginType == 0;
  HttpUtils().request(
      [=](HttpUtils::Call call) {
        ApiService::instance().resetPasswd(req, call.guard([=](std::optional<ResetPwdEntity>) {
          // Into the account signed in when the answer comes, only when it is the account reset.
          if (isStoredAccount(*req.recvName, phone)) SpUtil::instance().setPassword(newPasswd);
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
