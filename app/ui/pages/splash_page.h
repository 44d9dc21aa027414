#pragma once
#include <QWidget>

#include "core/common/event_bus.h"

class ApiException;

// The first route: shows the branded picture while it makes the client ready (data folder, settings, a
// signed-in account, the service's base information), then replaces itself with the main frame. When the
// very first guest login fails twice it tells the user and ends the program.
class SplashPage : public QWidget {
  Q_OBJECT
 public:
  explicit SplashPage(QWidget* parent = nullptr);
  ~SplashPage() override;

  // How long the guest login waits before its one retry (1 s); tests shorten it.
  static inline int retryDelayMs = 1000;

  // True once the splash has replaced itself (main frame or login page): from then on nothing it started
  // acts.
  bool handedOver() const { return _deactivated; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _initData();
  void _guestLogin(bool isRetry);
  void _reDoGuestLogin();
  void _getBaseInfo();
  void _toMainPage();
  void _showErrDialog();
  void deactivate();

  EventBus::Listener _callback;
  int _subscription = 0;
  bool _deactivated = false;
  // Set by the first guest login answered with an account; later answers store nothing.
  bool _guestAnswered = false;
};
