#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <any>
#include <functional>
#include <memory>

// In-process publish/subscribe by event name with at most one argument. UI thread only; no queue.
// A listener registered with `on` is identified by the handle it returns, which `off` takes back.
class EventBus {
 public:
  using Callback = std::function<void(const std::any&)>;
  using Listener = std::shared_ptr<const Callback>;

  static EventBus& instance();

  // Appends the listener to the name's list; registering the same handle twice makes it run twice.
  Listener on(const QString& name, Callback callback);
  void on(const QString& name, const Listener& listener);
  // Removes the first registration of this listener; unknown names and listeners are ignored.
  void off(const QString& name, const Listener& listener);
  // Calls the name's listeners from the last registered to the first; an empty `argument` stands for null.
  // Listeners added during the emission are not called by it; an exception from a listener propagates.
  void emit(const QString& name, const std::any& argument = {});

 private:
  EventBus() = default;
  QHash<QString, QList<Listener>> _listeners;
};

// The shared instance under the name the screens use.
extern EventBus& eventBus;

// Event names.
namespace Events {
inline const QString goLoginPage = QStringLiteral("event_go_login_page");
inline const QString logout = QStringLiteral("event_logout");
inline const QString userInfo = QStringLiteral("event_user_info");
inline const QString refreshRechargeList = QStringLiteral("event_refresh_recharge_list");
inline const QString switchNode = QStringLiteral("event_switch_node");
inline const QString switchingProxy = QStringLiteral("event_switching_proxy");
inline const QString openConnectFail = QStringLiteral("event_open_connect_fail");
inline const QString openConnectSuccess = QStringLiteral("event_open_connect_success");
inline const QString gameOtherList = QStringLiteral("event_game_other_list");
inline const QString refreshDuration = QStringLiteral("event_refresh_duration");
inline const QString goNodesPage = QStringLiteral("event_go_hodes_page");
inline const QString goPurchasePage = QStringLiteral("event_go_purchase_page");
inline const QString toRecharge = QStringLiteral("event_to_recharge");
inline const QString toRealName = QStringLiteral("event_to_real_name");
// The user dropped the line with the connect circle: a switch of line under way ends without building one.
inline const QString connectStopped = QStringLiteral("event_connect_stopped");
}  // namespace Events
