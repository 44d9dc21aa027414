#pragma once
#include <QList>
#include <QObject>
#include <optional>

#include "core/common/event_bus.h"
#include "core/model/area_entities.h"

class QTimer;

// The switch of the running connection to a tapped node, shared by the game and the video list so that
// one switch runs at a time whichever list a tap comes from: stop the line, wait until the daemon reports
// no connection, build the new line, wait until it reports a connection. A tap while a switch runs takes
// its place: the earlier switch stops polling and announces nothing, so the line ends on the node tapped
// last. A switch announces success ("event_switch_node" and its toast) only for the line it built itself:
// answers to queries of a phase or a switch that has ended are dropped.
class NodeSwitch : public QObject {
  Q_OBJECT
 public:
  // Polls of a phase that may pass without what it waits for (the old line down, then the new one up)
  // before the switch counts as failed. In the second phase only polls that see no connection count: a
  // line that is still starting is waited for.
  static constexpr int kPhasePolls = 10;

  // `pollMs`: the period of the process-code polls.
  explicit NodeSwitch(int pollMs = 1000, QObject* parent = nullptr);
  ~NodeSwitch() override;

  // Switches the line to `node`, in place of any switch under way; returns once the polling is set up.
  void start(const NodeInfoEntity& node);
  // A tap on `node` in either list; `inUse`: the lists tick it as the node in use. Switches to it unless
  // that changes nothing: the node the running switch builds, or the node in use while the daemon runs a
  // line. The node in use whose line is down (a switch that failed, a line the daemon dropped or the user
  // stopped) is switched to like any other; for it the daemon is asked first, so the switch may start a
  // moment after the tap.
  void tap(const NodeInfoEntity& node, bool inUse);
  // Ends the polling without a word (the lists go away).
  void cancel();

  bool isRunning() const { return _timer != nullptr; }

 private:
  void startPhase(int phase);
  void onTick(int phase, quint64 generation);
  void onCode(int phase, qint64 code);
  void succeed();
  // Ends a switch that an ending code, a logout or the user's click made pointless: no line is built, no
  // toast shown.
  void abandon();
  void countDownPoll();
  void listen(const QString& name, EventBus::Callback callback);

  const int _pollMs;
  std::optional<NodeInfoEntity> _target;
  QTimer* _timer = nullptr;
  // Answers of polls that belong to a phase or a switch that has ended are dropped, and so is the answer
  // to a tap on the node in use once a later tap, a logout or the user's click came first.
  quint64 _generation = 0;
  // Polls of the current phase that count against its bound.
  int _phasePolls = 0;
  QList<std::pair<QString, EventBus::Listener>> _listeners;
};
