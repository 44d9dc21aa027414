#include "core/viewmodel/home_page_vm.h"

#include <QPointer>

#include "core/api/api_exception.h"
#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/api/sign_in_account.h"
#include "core/common/constants.h"
#include "core/common/event_bus.h"
#include "core/utils/sp_util.h"
#include "core/utils/toast_utils.h"

namespace {

HomePageVM::Api withDefaults(HomePageVM::Api api) {
  if (!api.checkUser)
    api.checkUser = [](auto onSuccess, auto onError) {
      ApiService::instance().checkUser(std::move(onSuccess), std::move(onError));
    };
  if (!api.guestLogin)
    api.guestLogin = [](auto onSuccess, auto onError) {
      ApiService::instance().guestLogin(std::move(onSuccess), std::move(onError));
    };
  if (!api.getAreaList)
    api.getAreaList = [](auto onSuccess, auto onError) {
      ApiService::instance().getAreaList(std::move(onSuccess), std::move(onError));
    };
  if (!api.reportPing)
    api.reportPing = [](const ReqReportPingEntity& req, auto onSuccess, auto onError) {
      ApiService::instance().reportPing(req, std::move(onSuccess), std::move(onError));
    };
  return api;
}

// Whether one of an operation's callbacks ran. When the call ends without either (the expired login token,
// which HttpUtils handles on its own, or an answer without data), `onNoAnswer` runs instead.
struct Outcome {
  bool answered = false;
  std::function<void()> onNoAnswer;
  void settle() {
    if (!answered && onNoAnswer) onNoAnswer();
    answered = true;
  }
};

// Runs `block` with a completion handle that settles `outcome` once the runner has handled the end of the
// call (the runner handles a failure synchronously inside `fail`).
HttpUtils::Block tracked(std::shared_ptr<Outcome> outcome, std::function<void(HttpUtils::Call)> block) {
  return [outcome = std::move(outcome), block = std::move(block)](HttpUtils::Call call) {
    block(HttpUtils::Call([call, outcome](std::exception_ptr error) {
      if (error)
        call.fail(error);
      else
        call.done();
      outcome->settle();
    }));
  };
}

}  // namespace

HomePageVM::HomePageVM(Api api)
    : _api(withDefaults(std::move(api))),
      _userInfo(SpUtil::instance().getUserInfo()),
      _proxyMode(SpUtil::instance().getProxyMode()) {}

void HomePageVM::setDurationStr(const QString& value) {
  _durationStr = value;
  notifyListeners();
}

void HomePageVM::setDurationUnit(const QString& value) {
  _durationUnit = value;
  notifyListeners();
}

void HomePageVM::setUserInfo(const std::optional<UserInfoEntity>& value) {
  _userInfo = value;
  notifyListeners();
}

void HomePageVM::setIsConnected(bool value) {
  _isConnected = value;
  notifyListeners();
}

void HomePageVM::setCountdownCount(int value) {
  _countdownCount = value;
  notifyListeners();
}

void HomePageVM::setProxyMode(qint64 value) {
  _proxyMode = value;
  notifyListeners();
}

void HomePageVM::setSelectNodeInfo(const std::optional<NodeInfoEntity>& value) {
  _selectNodeInfo = value;
  notifyListeners();
}

void HomePageVM::checkUser(Answer<CheckUserEntity> onSuccess,
                           std::function<void(const ApiException&)> onError,
                           std::function<void()> onNoAnswer) {
  auto outcome = std::make_shared<Outcome>();
  outcome->onNoAnswer = std::move(onNoAnswer);
  QPointer<HomePageVM> self(this);
  auto checkUser = _api.checkUser;
  HttpUtils().request(
      tracked(outcome,
              [self, checkUser, outcome, onSuccess = std::move(onSuccess)](HttpUtils::Call call) {
                checkUser(call.then([self, outcome, onSuccess](std::optional<CheckUserEntity> r) {
                  outcome->answered = true;
                  // The page's handling starts its own asynchronous work; it is not waited for.
                  if (onSuccess) onSuccess(r);
                  if (r && self && self->_userInfo) {
                    self->_userInfo->vipSecond = r->vipSecond;
                    SpUtil::instance().setUserInfo(*self->_userInfo);
                  }
                }),
                          call.errorHandler());
              }),
      [outcome, onError = std::move(onError)](const ApiException& error) {
        outcome->answered = true;
        if (onError) onError(error);
      },
      false);
}

void HomePageVM::guestLogin() {
  auto guestLogin = _api.guestLogin;
  HttpUtils().request(
      [guestLogin](HttpUtils::Call call) {
        guestLogin(call.guard([call](std::optional<ResultUserInfoEntity> r) {
          if (!r) return call.done();
          // Token and user are stored together or not at all: a guest token beside the member's user and
          // password would send the member's credentials with the guest's token. An answer without
          // either fails here.
          const SignInAccount account = signInAccount(*r);
          // Token, user and the removed password in one write.
          SpUtil::instance().storeAccount(account.token, account.user, QString(), AccountChange::Automatic,
                                          [call, user = account.user] {
                                            eventBus.emit(Events::logout, user);
                                            call.done();
                                          });
        }),
                   call.errorHandler());
      },
      [](const ApiException& error) { ToastUtils::showToast(error.message); }, false);
}

void HomePageVM::getAreaList(std::function<void(const ResultAreaEntity&)> onSuccess,
                             std::function<void(const ApiException&)> onError,
                             std::function<void()> onNoAnswer) {
  auto outcome = std::make_shared<Outcome>();
  outcome->onNoAnswer = std::move(onNoAnswer);
  QPointer<HomePageVM> self(this);
  auto getAreaList = _api.getAreaList;
  HttpUtils().request(
      tracked(outcome,
              [self, getAreaList, outcome, onSuccess = std::move(onSuccess)](HttpUtils::Call call) {
                getAreaList(call.then([self, outcome, onSuccess](std::optional<ResultAreaEntity> r) {
                  if (!r) return;
                  outcome->answered = true;
                  if (self) self->areaResult = std::make_shared<ResultAreaEntity>(*r);
                  if (onSuccess) onSuccess(*r);
                }),
                            call.errorHandler());
              }),
      [outcome, onError = std::move(onError)](const ApiException& error) {
        outcome->answered = true;
        if (onError) onError(error);
      },
      false);
}

void HomePageVM::reportPing(qint64 mill, const QString& dst, qint64 nodeId) {
  ReqReportPingEntity req;
  req.nodeId = nodeId;
  req.mill = mill;
  req.dst = dst;
  req.mode =
      (_proxyMode == ProxyMode::globalFromVideo || _proxyMode == ProxyMode::globalFromGame) ? 2 : _proxyMode;
  auto reportPing = _api.reportPing;
  HttpUtils().request(
      [reportPing, req](HttpUtils::Call call) {
        reportPing(req, call.then([](std::optional<Json>) {}), call.errorHandler());
      },
      // A failed report is silent.
      [](const ApiException&) {}, false);
}
