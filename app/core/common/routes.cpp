#include "core/common/routes.h"

#include "ui/pages/area_code_page.h"
#include "ui/pages/login_page.h"
#include "ui/pages/main_page.h"
#include "ui/pages/modify_password_page.h"
#include "ui/pages/recharge_record_page.h"
#include "ui/pages/reset_password_page.h"
#include "ui/pages/splash_page.h"

const QList<QPair<QString, RouteBuilder>>& routes() {
  static const QList<QPair<QString, RouteBuilder>> table = {
      {Routes::splashPage, [](const std::any*) -> QWidget* { return new SplashPage; }},
      {Routes::loginPage,
       [](const std::any* arguments) -> QWidget* {
         // An argument that is not a boolean opens the page in login mode rather than ending the program.
         const bool* isRegister = arguments ? std::any_cast<bool>(arguments) : nullptr;
         return new LoginPage(isRegister && *isRegister);
       }},
      {Routes::mainPage, [](const std::any*) -> QWidget* { return new MainPage; }},
      {Routes::rechargeRecordPage, [](const std::any*) -> QWidget* { return new RechargeRecordPage; }},
      {Routes::modifyPasswordPage, [](const std::any*) -> QWidget* { return new ModifyPasswordPage; }},
      {Routes::areaCodePage, [](const std::any*) -> QWidget* { return new AreaCodePage; }},
      {Routes::resetPasswordPage, [](const std::any*) -> QWidget* { return new ResetPasswordPage; }},
  };
  return table;
}

std::optional<PageRoute> onGenerateRoute(const RouteSettings& settings) {
  for (const auto& [name, builder] : routes()) {
    if (name != settings.name) continue;
    std::any arguments = settings.arguments;
    return PageRoute{name, [builder, arguments]() -> QWidget* {
                       return arguments.has_value() ? builder(&arguments) : builder(nullptr);
                     }};
  }
  return std::nullopt;
}

void RouteObserver::subscribe(const QString& route, Subscriber subscriber) {
  _subscribers.append({route, std::move(subscriber)});
}

void RouteObserver::unsubscribeAll(const QString& route) {
  _subscribers.removeIf([&](const auto& entry) { return entry.first == route; });
}

void RouteObserver::didPush(const QString& route) {
  for (const auto& [name, subscriber] : _subscribers)
    if (name == route) subscriber(QStringLiteral("push"), route);
}

void RouteObserver::didPop(const QString& route) {
  for (const auto& [name, subscriber] : _subscribers)
    if (name == route) subscriber(QStringLiteral("pop"), route);
}

int RouteObserver::subscriberCount() const {
  return int(_subscribers.size());
}

RouteObserver& routeObserver() {
  static RouteObserver observer;
  return observer;
}
