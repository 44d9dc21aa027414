#include <gtest/gtest.h>

#include <QVariantMap>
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
  EXPECT_FALSE(static_cast<LoginPage*>(build("/loginPage", false).get())->isRegister);
  // An argument of another type opens the default mode instead of ending the program.
  for (const std::any& wrong : {std::any(QStringLiteral("yes")), std::any(1), std::any(QVariantMap{})}) {
    std::unique_ptr<QWidget> page;
    ASSERT_NO_THROW(page = build("/loginPage", wrong));
    auto* login = qobject_cast<LoginPage*>(page.get());
    ASSERT_TRUE(login);
    EXPECT_FALSE(login->isRegister);
  }
}

TEST(Routes, EachTableRouteBuildsItsPage) {
  const QList<QPair<QString, QString>> expected = {
      {"/splashPage", "SplashPage"},
      {"/loginPage", "LoginPage"},
      {"/mainPage", "MainPage"},
      {"/rechargeRecordPage", "RechargeRecordPage"},
      {"/modifyPasswordPage", "ModifyPasswordPage"},
      {"/areaCodePage", "AreaCodePage"},
      {"/resetPasswordPage", "ResetPasswordPage"},
  };
  for (const auto& [name, className] : expected) {
    auto page = build(name);
    ASSERT_TRUE(page) << name.toStdString();
    EXPECT_EQ(QString::fromLatin1(page->metaObject()->className()), className) << name.toStdString();
  }
}
