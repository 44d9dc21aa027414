#pragma once
// The routes of a start for a navigator in a test: the real splash, and for every other name a stand-in
// page (an empty widget named after its route), so that a test sees where the splash hands over.
#include <QWidget>
#include <optional>

#include "core/common/routes.h"
#include "ui/pages/splash_page.h"
#include "ui/toolkit/navigator.h"

namespace test_support {

inline std::optional<PageRoute> splashAndStandIns(const RouteSettings& settings) {
  const QString name = settings.name;
  if (name == Routes::splashPage) return PageRoute{name, [] { return new SplashPage; }};
  return PageRoute{name, [name] {
                     auto* page = new QWidget;
                     page->setObjectName(name);
                     return page;
                   }};
}

}  // namespace test_support
