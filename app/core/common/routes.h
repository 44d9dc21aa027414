#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <any>
#include <functional>
#include <optional>

#include "ui/toolkit/navigator.h"

namespace Routes {
inline const QString splashPage = QStringLiteral("/splashPage");
inline const QString loginPage = QStringLiteral("/loginPage");
inline const QString mainPage = QStringLiteral("/mainPage");
inline const QString rechargeRecordPage = QStringLiteral("/rechargeRecordPage");
inline const QString modifyPasswordPage = QStringLiteral("/modifyPasswordPage");
inline const QString areaCodePage = QStringLiteral("/areaCodePage");
inline const QString resetPasswordPage = QStringLiteral("/resetPasswordPage");
// Pushed by screens but not in the table (see MyApp's handler for unknown names).
inline const QString webViewPage = QStringLiteral("/webViewPage");
inline const QString rechargeListPage = QStringLiteral("/rechargeListPage");
}  // namespace Routes

// A page builder; `arguments` is null when the route was pushed without arguments.
using RouteBuilder = std::function<QWidget*(const std::any* arguments)>;

// The route table, in its fixed order.
const QList<QPair<QString, RouteBuilder>>& routes();

// Looks the name up in the table; a name outside it produces no route. The login page reads its argument
// as an optional boolean (true: register mode); an argument of any other type opens it in login mode.
std::optional<PageRoute> onGenerateRoute(const RouteSettings& settings);

// The navigator's only observer. Nothing subscribes to it; it keeps the subscriber table a route observer
// has so that a screen could.
class RouteObserver {
 public:
  using Subscriber = std::function<void(const QString& event, const QString& route)>;
  void subscribe(const QString& route, Subscriber subscriber);
  void unsubscribeAll(const QString& route);
  void didPush(const QString& route);
  void didPop(const QString& route);
  int subscriberCount() const;

 private:
  QList<QPair<QString, Subscriber>> _subscribers;
};

RouteObserver& routeObserver();
