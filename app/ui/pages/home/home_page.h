#pragma once
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/event_bus.h"
#include "core/viewmodel/home_page_vm.h"
#include "ui/pages/home/home_page_ping.h"

class MainPageVM;
class QTimer;
class QLabel;
class DurationBoxes;
class HomeBarBox;
class ConnectCircle;
class HomeContent;

// The accelerate tab (tab 0 of the main frame): the connect circle and the connect flow of the whole
// client. A click drops the connection or starts the 3-2-1 countdown, loads the area list once, asks the
// service whether the user may connect, picks a node by latency, has the daemon build the proxy and then
// polls the daemon's process code until the connection is up, failing over, retrying or ending with a
// dialog. The same poll watches the running connection, the mode switch and the node lists' switches.
//
// The page keeps its state for the whole run (the main frame never rebuilds it). Its timers stop when it
// is deactivated (`deactivate`, or destruction); a hidden page (another tab shown, window in the tray)
// keeps polling, because the node lists rely on the poll while they are shown.
class HomePage : public QWidget {
  Q_OBJECT
 public:
  // Timings and collaborators; the defaults are the product's. Tests shorten the timings and replace the
  // service calls, the latency probe and the clock.
  struct Options {
    int pollIntervalMs = 1000;
    int countdownIntervalMs = 1500;
    // The retry after the n-th trouble report (process code 3 or 4) waits n units.
    int retryUnitMs = 1000;
    // Milliseconds since the epoch; empty: the wall clock.
    std::function<qint64()> nowMs;
    // Empty members: the app's ApiService.
    HomePageVM::Api api;
    // Empty: the real UDP probe.
    HomePagePing::ProbeFn probe;
  };

  HomePage(std::shared_ptr<MainPageVM> mainVM, QWidget* parent = nullptr);
  HomePage(std::shared_ptr<MainPageVM> mainVM, Options options, QWidget* parent = nullptr);
  ~HomePage() override;

  HomePageVM* viewModel() const { return _vm.get(); }

  // Cancels the poll and the countdown timers; the event listeners stay registered.
  void deactivate();

  // The connect circle's click.
  void _openConnect();
  // (Re)starts the connect-state poll; `isShowDialog`: the poll dismisses the loading overlay of a mode
  // switch once the connection is up.
  void _startCheckConnectState(bool isShowDialog = false);
  // Remaining subscription time: writes the unit into the view model and returns the digits reversed.
  QString _calculationTime();
  // Pure form of the above: {digits reversed, unit} for an expiry in Unix seconds at `nowMs`.
  static std::pair<QString, QString> remainingTime(std::optional<qint64> vipExpire, qint64 nowMs);

  // Mode dialog and mode switch.
  void _showProxyModeDialog();
  void _switchProxy(int mode);
  // Handles a tap on a row of the mode dialog (after the dialog closed): 0 video, 1 game, 2 global.
  void onProxyModeChosen(int row);

  // The connect flow's dialogs.
  void _showDisabledDialog();
  void _showRechargeDialog();
  void _showInviteRegisterDialog();
  void _showAuthFailedDialog();
  void _showKickOffHintDialog();
  void _showSVIPDialog(bool isGlobal);
  void _showRealNameDialog();

  // What the user line and the line box show.
  static QString accountLabel(const std::optional<UserInfoEntity>& user);
  static QString modeName(qint64 proxyMode);
  static QString lineText(const std::optional<NodeInfoEntity>& node, qint64 proxyMode);

  // Connect-flow state, for tests.
  bool isPolling() const { return _timer != nullptr; }
  bool isCountingDown() const { return _countdownTimer != nullptr; }
  int retryCount() const { return _retryCount; }
  bool isSwitching() const { return _isSwitching; }
  // A switch of line (from the node lists, or a mode switch) that the poll is watching: it ends within ten
  // polls, with the new line up or reported failed.
  bool switchUnderWay() const { return _isSwitching && _timer; }
  int switchTicks() const { return _switchTicks; }

 private:
  void initState();
  void buildLayout();
  void rebuild();

  void _checkUser();
  void _reconnection(const PingModelEntity& result);
  void _getShortestPing(HomePagePing::NodeDone done);
  void onPollTick(bool isShowDialog);
  void onProcessCode(qint64 code, bool isShowDialog);
  void onEndingCode(qint64 code);
  // A connect attempt (from the click until the line is up or given up) or a switch of line runs.
  bool attemptOrSwitchRunning() const;
  // Ends the running attempt or switch at once: what it still waits for builds no line, the overlay goes,
  // the count stops. True when a switch was running.
  bool endAttempt();
  // Answers to queries sent before now no longer decide anything.
  void dropAnswersInFlight();
  void finishConnectedTick(bool isShowDialog);
  // Sets `_isSwitching`; the circle and the line box show a switch as connected.
  void setSwitching(bool switching);
  void stopCountdown();
  void cancelTimer();
  void toIdle();
  // The stored proxy mode (1 and 21 are game-like).
  static qint64 storedProxyMode();

  std::shared_ptr<MainPageVM> _mainVM;
  std::shared_ptr<HomePageVM> _vm;
  Options _options;
  HomePagePing* _ping = nullptr;

  // The connect-state poll (or the one-shot wait before a retry) and the countdown.
  QTimer* _timer = nullptr;
  QTimer* _countdownTimer = nullptr;
  int _retryCount = 0;
  bool _isSwitching = false;
  int _switchTicks = 0;
  // The process code of the poll's last answer; empty at the start of a poll.
  std::optional<qint64> _lastCode;
  // Answers that belong to a poll that was cancelled or restarted since, or that were asked before a switch
  // began, are dropped.
  quint64 _pollGeneration = 0;
  // The node choice and service answers of a connect attempt or mode switch that has ended are dropped.
  quint64 _attemptGeneration = 0;
  // A tick waits for its answers before the next one asks the daemon (no second "start" in flight).
  bool _tickInFlight = false;
  // A click is waiting for the process code; further clicks are ignored until it answers.
  bool _clickPending = false;

  QList<std::pair<QString, EventBus::Listener>> _listeners;

  HomeContent* _content = nullptr;
  QLabel* _userLine = nullptr;
  DurationBoxes* _durationBoxes = nullptr;
  HomeBarBox* _modeBox = nullptr;
  HomeBarBox* _lineBox = nullptr;
  ConnectCircle* _circle = nullptr;
};
