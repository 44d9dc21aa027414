#pragma once
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "core/api/api_exception.h"

// Runs one service call for a screen or a view model: shows the loading overlay while the call is under
// way, turns whatever the call fails with into an ApiException, sends the user to the login page when the
// service says the login token expired (code 5), and otherwise hands the error to `onError` or shows it as
// the overlay's error notice. Create one per call; it has no state.
//
// The call is a block that receives a `Call` and reports through it when it has finished:
//
//   HttpUtils().request(
//       [this](HttpUtils::Call call) {
//         ApiService().getAreaList(call.then([this](std::optional<ResultAreaEntity> areas) { ... }),
//                                  call.errorHandler());
//       },
//       onError, /*showLoading=*/false);
//
// A block that throws, a success handler run through `then` or `guard` that throws, and an error passed to
// `fail` or to the error handler all end the call as its failure.
class HttpUtils {
 public:
  // The completion handle of one block; copies share it. Only its first completion counts.
  class Call {
   public:
    explicit Call(std::function<void(std::exception_ptr)> finish);

    void done() const;
    void fail(std::exception_ptr error) const;
    void fail(const ApiException& error) const { fail(std::make_exception_ptr(error)); }
    bool isFinished() const;

    // A callback that runs `handler` with its arguments and then completes the call; an exception thrown by
    // the handler fails the call instead.
    template <class F>
    auto then(F handler) const {
      return [call = *this, handler = std::move(handler)](auto&&... args) mutable {
        if (call.run(handler, std::forward<decltype(args)>(args)...)) call.done();
      };
    }
    // As `then`, without completing the call: the handler completes it later itself.
    template <class F>
    auto guard(F handler) const {
      return [call = *this, handler = std::move(handler)](auto&&... args) mutable {
        call.run(handler, std::forward<decltype(args)>(args)...);
      };
    }
    // An error callback that fails the call with the error.
    ApiErrorCallback errorHandler() const;

   private:
    template <class F, class... A>
    bool run(F& handler, A&&... args) const {
      try {
        handler(std::forward<A>(args)...);
        return true;
      } catch (...) {
        fail(std::current_exception());
        return false;
      }
    }

    struct State;
    std::shared_ptr<State> _state;
  };
  using Block = std::function<void(Call)>;

  static const QString loadingText;  // "加载中..."

  HttpUtils() = default;

  // Runs the block as described above; never fails. An error thrown by `onError` itself is not caught.
  void request(Block block, ApiErrorCallback onError = {}, bool showLoading = true);
  // Shows the overlay when asked, runs the block and dismisses the overlay again when it has finished;
  // then `finished` receives the block's error (null when it succeeded).
  static void loading(Block block, bool showLoading, std::function<void(std::exception_ptr)> finished);
  // The loading overlay with "加载中..." and a clear mask that takes every click.
  static void showLoading();
  static void dismissLoading();
  // Code 5: removes the token and asks for the login page; otherwise the error notice or `onError`.
  static void handleException(const ApiException& error, const ApiErrorCallback& onError);
};
