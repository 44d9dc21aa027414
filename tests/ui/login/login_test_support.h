#pragma once
// Shared pieces of the login-area tests: a navigator inside the test window whose routes are the real
// table plus two stand-ins ("/base" below the page under test, "/mainPage"), a fixed device, readers of
// the overlay's toast and an event recorder.
#include <QLineEdit>
#include <QTest>
#include <QVariantMap>
#include <any>
#include <memory>

#include "core/api/api_service.h"
#include "core/api/device_info_provider.h"
#include "core/common/event_bus.h"
#include "core/common/routes.h"
#include "core/utils/count_down_utils.h"
#include "core/utils/loading_overlay.h"
#include "ui/home/home_test_support.h"
#include "ui/toolkit/navigator.h"

namespace login_test {

using home_test::FakeServiceTest;
using home_test::hostWindow;
using home_test::openSettings;
using home_test::useFakeService;

class FixedDevice : public DeviceInfoProvider {
 public:
  QString guid = QStringLiteral("guid-1");
  QString machineGuid() const override { return guid; }
  QString modelName() const override { return QStringLiteral("Mac14,2"); }
  int majorOsVersion() const override { return 14; }
  QString appVersion() const override { return QStringLiteral("1.0.0"); }
};

// A navigator filling the test window. Names outside the table are recorded, as the app's handler would
// see them.
class TestNavigator {
 public:
  TestNavigator() {
    QWidget& window = hostWindow();
    nav = new Navigator(
        [](const RouteSettings& settings) -> std::optional<PageRoute> {
          if (settings.name == QLatin1String("/base") || settings.name == Routes::mainPage) {
            const QString name = settings.name;
            return PageRoute{name, [name] {
                               auto* page = new QWidget;
                               page->setObjectName(name);
                               return page;
                             }};
          }
          return onGenerateRoute(settings);
        },
        &window);
    nav->setTransitionDuration(0);
    nav->setGeometry(window.rect());
    nav->setUnknownRouteHandler([this](const RouteSettings& settings) { unknown.append(settings); });
    nav->show();
    nav->lower();  // dialogs and the overlay stay above
  }
  ~TestNavigator() { delete nav; }

  // Pushes "/base", then the named page; returns the page.
  template <class Page>
  Page* open(const QString& name, const std::any& arguments = {}) {
    nav->pushNamed(QStringLiteral("/base"));
    nav->pushNamed(name, arguments, [this](const std::any& r) {
      popped = true;
      result = r;
    });
    return qobject_cast<Page*>(nav->currentPage());
  }

  Navigator* nav;
  QList<RouteSettings> unknown;
  bool popped = false;
  std::any result;
};

inline QString toastText() {
  return LoadingOverlay::currentKind() == LoadingOverlay::Kind::Toast ? LoadingOverlay::currentText()
                                                                      : QString();
}

// Waits until the overlay shows a toast (the text) or the time is up (empty).
inline QString waitForToast(int ms = 5000) {
  (void)QTest::qWaitFor([] { return !toastText().isEmpty(); }, ms);
  return toastText();
}

// Records the names (and arguments) of the given events in the order they are emitted.
class EventLog {
 public:
  explicit EventLog(const QStringList& names) {
    for (const QString& name : names)
      _listeners.append({name, eventBus.on(name, [this, name](const std::any& a) {
                           events.append({name, a});
                         })});
  }
  ~EventLog() {
    for (const auto& [name, listener] : _listeners) eventBus.off(name, listener);
  }
  QStringList names() const {
    QStringList out;
    for (const auto& e : events) out.append(e.first);
    return out;
  }
  QList<std::pair<QString, std::any>> events;

 private:
  QList<std::pair<QString, EventBus::Listener>> _listeners;
};

template <class W = QWidget>
W* child(const QWidget* parent, const char* name) {
  return parent->findChild<W*>(QString::fromLatin1(name));
}

inline void click(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

}  // namespace login_test
