#include "core/api/http_utils.h"

#include "core/common/event_bus.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/sp_util.h"

namespace {
// The service's answer for an expired login token.
constexpr qint64 kTokenExpired = 5;
}  // namespace

const QString HttpUtils::loadingText = QStringLiteral("加载中...");

struct HttpUtils::Call::State {
  std::function<void(std::exception_ptr)> finish;
  bool finished = false;
};

HttpUtils::Call::Call(std::function<void(std::exception_ptr)> finish) : _state(std::make_shared<State>()) {
  _state->finish = std::move(finish);
}

void HttpUtils::Call::done() const {
  fail(nullptr);
}

void HttpUtils::Call::fail(std::exception_ptr error) const {
  if (_state->finished) return;
  _state->finished = true;
  auto finish = std::move(_state->finish);
  _state->finish = nullptr;
  if (finish) finish(error);
}

bool HttpUtils::Call::isFinished() const {
  return _state->finished;
}

ApiErrorCallback HttpUtils::Call::errorHandler() const {
  return [call = *this](const ApiException& error) { call.fail(std::make_exception_ptr(error)); };
}

void HttpUtils::showLoading() {
  LoadingOverlay::show(loadingText, true);
}

void HttpUtils::dismissLoading() {
  LoadingOverlay::dismiss();
}

void HttpUtils::loading(Block block, bool showLoading, std::function<void(std::exception_ptr)> finished) {
  if (showLoading) HttpUtils::showLoading();
  Call call([showLoading, finished = std::move(finished)](std::exception_ptr error) {
    if (showLoading) dismissLoading();
    if (finished) finished(error);
  });
  try {
    if (block) block(call);
  } catch (...) {
    call.fail(std::current_exception());
  }
}

void HttpUtils::request(Block block, ApiErrorCallback onError, bool showLoading) {
  loading(std::move(block), showLoading, [onError = std::move(onError)](std::exception_ptr error) {
    if (error) handleException(ApiException::from(error), onError);
  });
}

void HttpUtils::handleException(const ApiException& error, const ApiErrorCallback& onError) {
  if (error.code == kTokenExpired) {
    SpUtil::instance().remove(QStringLiteral("token"));
    eventBus.emit(Events::goLoginPage);
    return;
  }
  if (!onError) {
    LoadingOverlay::showError(error.message);
    return;
  }
  onError(error);
}
