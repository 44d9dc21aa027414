#include "core/my_app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QResizeEvent>
#include <QTranslator>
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

namespace {

// The toolkit's own texts (a text field's context menu, standard buttons) in the app's language, from
// the translations Qt ships (Debian: qt6-translations-l10n). Installed once per process.
void installToolkitTranslations(const QLocale& locale) {
  static QTranslator* translator = nullptr;
  if (translator) return;
  translator = new QTranslator(QCoreApplication::instance());
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    QCoreApplication::installTranslator(translator);
  } else {
    qWarning("MyApp: no Qt translations for %s in %s", qPrintable(locale.name()), qPrintable(folder));
  }
}

}  // namespace

MyApp::MyApp(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MyApp"));
  setWindowTitle(title);
  // Chinese as written in China. "zh_CH" would name Chinese of Switzerland, which Qt has no data for
  // and silently turns into zh_CN; Qt's translations are found under zh_CN.
  const QLocale locale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
  QLocale::setDefault(locale);
  installToolkitTranslations(locale);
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
