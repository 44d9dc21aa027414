#include "ui/pages/nodes/node_switch.h"

#include <QPointer>
#include <QTimer>

#include "core/common/constants.h"
#include "core/common/open_connect_manager.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/toast_utils.h"

NodeSwitch::NodeSwitch(int pollMs, QObject* parent) : QObject(parent), _pollMs(pollMs) {
  listen(Events::openConnectFail, [this](const std::any&) {
    cancel();
    ToastUtils::showToast(QStringLiteral("切换失败！"));
  });
  // A switch belongs to the account that asked for it: the next account's credentials must not build it.
  // Nor a tap still waiting for the daemon's answer.
  listen(Events::logout, [this](const std::any&) {
    if (isRunning()) {
      abandon();
    } else {
      cancel();
    }
  });
  // The user dropped the line: a switch still waiting for the old line to go down must not build the new
  // one after it, nor may a tap still waiting for the daemon's answer.
  listen(Events::connectStopped, [this](const std::any&) {
    if (isRunning()) {
      abandon();
    } else {
      cancel();
    }
  });
}

NodeSwitch::~NodeSwitch() {
  for (const auto& [name, listener] : _listeners) eventBus.off(name, listener);
  // The overlay of an unfinished switch stays; only the poll ends.
  cancel();
}

void NodeSwitch::listen(const QString& name, EventBus::Callback callback) {
  _listeners.append({name, eventBus.on(name, std::move(callback))});
}

void NodeSwitch::start(const NodeInfoEntity& node) {
  // A switch under way ends here, before anything is sent: answers to its queries are dropped, so it
  // neither builds its node nor announces anything.
  cancel();
  _target = node;
  // A spinner without a mask: a switch that never ends must not lock the window.
  LoadingOverlay::show(QString(), false);
  eventBus.emit(Events::switchingProxy);
  // Also when an earlier switch already built its line: the tapped node's line replaces it.
  OpenConnectManager::instance().stopConnectLib();
  startPhase(1);
}

void NodeSwitch::tap(const NodeInfoEntity& node, bool inUse) {
  if (isRunning()) {
    // The line of the node in use was stopped when this switch began, so a tap on it switches back; only the
    // node this switch already builds is left alone.
    if (!_target || _target->nodeId != node.nodeId) start(node);
    return;
  }
  if (!inUse) {
    start(node);
    return;
  }
  // The lists keep the tick of the node in use after its line went down, which they do not see: a switch
  // that failed, a line the daemon dropped, one the user stopped with the circle. The daemon tells whether
  // a line runs; as for the connect circle, any code but 0 means one does (up, starting, in trouble).
  const quint64 generation = _generation;
  QPointer<NodeSwitch> self(this);
  OpenConnectManager::instance().getProcessCode(
      [self, generation, node](qint64 code) {
        // A later tap, a logout or the user's click decided meanwhile.
        if (!self || generation != self->_generation) return;
        if (code == ProcessCode::down) self->start(node);
      },
      [](const ChannelError&) {});
}

void NodeSwitch::startPhase(int phase) {
  if (_timer) {
    _timer->stop();
    _timer->deleteLater();
  }
  ++_generation;
  _phasePolls = 0;
  _timer = new QTimer(this);
  _timer->setInterval(_pollMs);
  const quint64 generation = _generation;
  connect(_timer, &QTimer::timeout, this, [this, phase, generation] { onTick(phase, generation); });
  _timer->start();
}

void NodeSwitch::cancel() {
  ++_generation;
  _target.reset();
  if (!_timer) return;
  _timer->stop();
  _timer->deleteLater();
  _timer = nullptr;
}

void NodeSwitch::onTick(int phase, quint64 generation) {
  // Ticks do not wait for one another; an answer that comes after its phase ended is dropped.
  QPointer<NodeSwitch> self(this);
  OpenConnectManager::instance().getProcessCode(
      [self, phase, generation](qint64 code) {
        if (self && generation == self->_generation) self->onCode(phase, code);
      },
      [self, generation](const ChannelError&) {
        // No answer is no better than the wrong one.
        if (self && generation == self->_generation) self->countDownPoll();
      });
}

void NodeSwitch::onCode(int phase, qint64 code) {
  // Authentication failed, subscription used up, forced offline: the home page ends the connection with
  // its dialog; the switch ends here too, in either phase.
  if (ProcessCode::endsConnection(code)) {
    abandon();
  } else if (phase == 1 && code == ProcessCode::down) {
    OpenConnectManager::instance().openConnectLib(*_target);
    startPhase(2);
  } else if (phase == 2 && code == ProcessCode::up) {
    // The line this switch built: the query went out after its "buildProxy" on the same ordered channel,
    // and nothing else builds a line while a switch runs (the home page ends its connect attempt and
    // refuses the mode dialog meanwhile; a later tap ends this switch first).
    succeed();
  } else if (phase == 1 || code == ProcessCode::down) {
    // An old line that is still running, or a new line that shows no connection.
    countDownPoll();
  }
}

void NodeSwitch::countDownPoll() {
  // The same bound as the home page's poll: an old line that has not gone down at ten polls, or a new line
  // that shows no connection at ten, has failed. The switch does not rely on the home page alone, whose
  // poll may have ended before the switch began, and which does not watch the old line go down. The failure
  // is announced, so the home page stops waiting for the switch too.
  if (++_phasePolls < kPhasePolls) return;
  eventBus.emit(Events::openConnectFail);
}

void NodeSwitch::succeed() {
  const NodeInfoEntity node = *_target;
  cancel();
  // The lists tick the node (in whichever list shows it) and the home page shows it, from this event.
  eventBus.emit(Events::switchNode, node);
  ToastUtils::showToast(QStringLiteral("切换到") + node.nodeName.value_or(QString()) +
                        QStringLiteral("网路成功，快去试一试吧！"));
}

void NodeSwitch::abandon() {
  cancel();
  LoadingOverlay::dismiss();
}
