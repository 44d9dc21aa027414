#include <gtest/gtest.h>

#include <memory>

#include "core/common/routes.h"
#include "ui/pages/login_page.h"

namespace {
std::unique_ptr<QWidget> build(const QString& name, std::any args = {}) {
  auto route = onGenerateRoute(RouteSettings{name, std::move(args)});
  if (!route) return nullptr;
  return std::unique_ptr<QWidget>(route->builder());
}
}  // namespace

TEST(Routes, TableHasSevenNamedRoutesInOrder) {
  QStringList names;
  for (const auto& r : routes()) names << r.first;
  EXPECT_EQ(names, (QStringList{"/splashPage", "/loginPage", "/mainPage", "/rechargeRecordPage",
                                "/modifyPasswordPage", "/areaCodePage", "/resetPasswordPage"}));
}

TEST(Routes, NamesOutsideTheTableProduceNoRoute) {
  for (const QString name : {"/webViewPage", "/rechargeListPage", "/nothing", ""})
    EXPECT_FALSE(onGenerateRoute(RouteSettings{name, {}}).has_value()) << name.toStdString();
}

TEST(Routes, LoginArgumentChoosesMode) {
  auto login = build("/loginPage");
  ASSERT_TRUE(login);
  EXPECT_FALSE(static_cast<LoginPage*>(login.get())->isRegister);
  auto reg = build("/loginPage", true);
  EXPECT_TRUE(static_cast<LoginPage*>(reg.get())->isRegister);
  EXPECT_THROW(build("/loginPage", QStringLiteral("yes")), std::bad_any_cast);
}

TEST(Routes, EveryTableRouteBuildsAWidgetWithoutArguments) {
  for (const auto& r : routes()) EXPECT_TRUE(build(r.first)) << r.first.toStdString();
}
