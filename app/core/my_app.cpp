#include "core/my_app.h"

#include <QApplication>
#include <QLocale>
#include <QResizeEvent>
#include <QUrl>

#include "core/common/event_bus.h"
#include "core/common/routes.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/platform.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/theme.h"

// Names outside the table open no page. Two of them are pushed by screens: a web page with a title,
// which opens in the user's browser (http and https only: the address may come from the service), and the
// purchase list, which is the main frame's purchase tab.
void MyApp::onUnknownRoute(const RouteSettings& settings) {
  if (settings.name == Routes::webViewPage) {
    const auto* map = std::any_cast<QVariantMap>(&settings.arguments);
    if (!map) return;
    const QUrl url(map->value(QStringLiteral("webUrl")).toString());
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
      Platform::launchUrl(url);
  } else if (settings.name == Routes::rechargeListPage) {
    eventBus.emit(Events::toRecharge);
  }
}

MyApp::MyApp(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MyApp"));
  setWindowTitle(title);
  QLocale::setDefault(QLocale(QStringLiteral("zh_CH")));
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) Theme::apply(app);

  _navigator = new Navigator(
      [](const RouteSettings& settings) {
        auto route = onGenerateRoute(settings);
        if (route) routeObserver().didPush(route->name);
        return route;
      },
      this);
  _navigator->setUnknownRouteHandler(onUnknownRoute);
  Dialogs::setHost(this);
  LoadingOverlay::install(this);
  _navigator->pushNamed(Routes::splashPage);
}

void MyApp::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _navigator->setGeometry(rect());
}

void MyApp::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (window() != this) window()->setWindowTitle(title);
}
