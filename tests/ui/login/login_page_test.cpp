// The login and registration page in a navigator against the fake service.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "core/utils/sp_util.h"
#include "core/viewmodel/login_page_vm.h"
#include "ui/login/login_test_support.h"
#include "ui/pages/login/auth_widgets.h"
#include "ui/pages/login_page.h"
#include "ui/toolkit/dialogs.h"
#include "ui/widget/ripple_button.h"

using namespace login_test;

namespace {

const QString kLogin = QStringLiteral("/api/app/auth/login_account");
const QString kRegister = QStringLiteral("/api/app/auth/reg_account");
const QString kSendCode = QStringLiteral("/api/app/base/send_code");
const QString kDevices = QStringLiteral("/api/app/base/device_list");

class LoginPageTest : public FakeServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeServiceTest::SetUp());
    LoadingOverlay::dismiss();
    ApiService::setDeviceInfoProvider(std::make_shared<FixedDevice>());
    auto& sp = SpUtil::instance();
    for (const char* key : {"token", "username", "regType"}) sp.remove(QString::fromLatin1(key));
    setBaseInfo(1, 1);
  }
  void TearDown() override {
    home_test::closeAllDialogs();
    CountDownUtils::instance().closeCountDown();
    CountDownUtils::instance().setTickInterval(1000);
    ApiService::setDeviceInfoProvider(nullptr);
    LoadingOverlay::dismiss();
  }

  static void setBaseInfo(qint64 mobileCode, qint64 emailCode) {
    BaseInfoEntity info;
    info.regType = 3;
    info.enableMobileCode = mobileCode;
    info.enableEMailCode = emailCode;
    SpUtil::instance().setBaseInfo(info);
  }

  LoginPage* open(bool isRegister = false) {
    page = routes.open<LoginPage>(Routes::loginPage, isRegister ? std::any(true) : std::any());
    return page;
  }
  QLineEdit* field(const char* name) { return child<QLineEdit>(page, name); }
  QString labelText(const char* name) { return child<QLabel>(page, name)->text(); }
  bool shown(const char* name) { return child(page, name)->isVisibleTo(page); }
  void fill(const QString& account, const QString& password, const QString& code = {}) {
    field("userNameField")->setText(account);
    field("passwordField")->setText(password);
    field("codeField")->setText(code);
  }
  void agree() {
    if (!page->viewModel()->isAgree()) click(child(page, "agreeText"));
  }
  // Taps submit and returns the toast it shows at once (empty when it sent a request instead).
  QString submitToast() {
    LoadingOverlay::dismiss();
    click(child(page, "submitButton"));
    return toastText();
  }

  TestNavigator routes;
  LoginPage* page = nullptr;
};

TEST_F(LoginPageTest, ModesShowTheirLabelsAndLinks) {
  struct Case {
    bool isRegister;
    const char* action;
  };
  for (const Case c : {Case{false, "登录"}, Case{true, "注册"}}) {
    open(c.isRegister);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->isRegister, c.isRegister);
    EXPECT_EQ(child<AuthTab>(page, "emailTab")->text(), QStringLiteral("邮箱") + QString::fromUtf8(c.action));
    EXPECT_EQ(child<AuthTab>(page, "phoneTab")->text(),
              QStringLiteral("手机号") + QString::fromUtf8(c.action));
    EXPECT_EQ(labelText("submitLabel"), QString::fromUtf8(c.action));
    EXPECT_EQ(child<QLabel>(page, "pageTitle")->text(), "用户登录");
    EXPECT_EQ(shown("forgotLink"), !c.isRegister);
    EXPECT_EQ(shown("registerLink"), !c.isRegister);
    EXPECT_EQ(shown("loginLink"), c.isRegister);
    routes.nav->pop();
  }
  // The mode links flip the mode and keep the fields.
  open(false);
  fill(QStringLiteral("a@b.c"), QStringLiteral("pw"));
  click(child(page, "registerLink"));
  EXPECT_TRUE(page->viewModel()->isRegister());
  EXPECT_TRUE(shown("loginLink"));
  EXPECT_FALSE(shown("forgotLink"));
  EXPECT_EQ(field("userNameField")->text(), "a@b.c");
  EXPECT_EQ(field("passwordField")->text(), "pw");
}

TEST_F(LoginPageTest, StoredNameFillsTheFieldAndATabSwitchClearsIt) {
  SpUtil::instance().putString(QStringLiteral("username"), QStringLiteral("kept@example.com"));
  open();
  EXPECT_EQ(field("userNameField")->text(), "kept@example.com");
  EXPECT_FALSE(shown("areaCodeSelector"));
  field("passwordField")->setText(QStringLiteral("pw"));
  click(child(page, "emailTab"));  // already selected: nothing happens
  EXPECT_EQ(field("userNameField")->text(), "kept@example.com");
  click(child(page, "phoneTab"));
  EXPECT_EQ(page->viewModel()->loginType(), 1);
  EXPECT_EQ(field("userNameField")->text(), "");
  EXPECT_EQ(field("userNameField")->placeholderText(), "输入手机号");
  EXPECT_EQ(field("passwordField")->text(), "pw");
  EXPECT_TRUE(shown("areaCodeSelector"));
  EXPECT_EQ(child<AreaCodeSelector>(page, "areaCodeSelector")->code(), "+86");
}

// The account field's text lines up with the password field's below it; on the phone tab the dialling
// code comes first, 8 to the left of the field.
TEST_F(LoginPageTest, TheAccountFieldLinesUpWithThePasswordField) {
  open();
  // Where a field's text (and hint) begins, in the page.
  auto textX = [this](QLineEdit* f) {
    return f->mapTo(page, f->inputMethodQuery(Qt::ImCursorRectangle).toRect().topLeft()).x();
  };
  auto laidOut = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); };
  QLineEdit* account = field("userNameField");
  QLineEdit* password = field("passwordField");
  auto* selector = child(page, "areaCodeSelector");
  for (const char* tab : {"emailTab", "phoneTab", "emailTab"}) {
    SCOPED_TRACE(tab);
    click(child(page, tab));
    laidOut();
    account->setCursorPosition(0);
    const QPoint selectorAt = selector->mapTo(page, QPoint(0, 0));
    const int accountAt = account->mapTo(page, QPoint(0, 0)).x();
    const int passwordAt = password->mapTo(page, QPoint(0, 0)).x();
    if (QLatin1String(tab) == QLatin1String("emailTab")) {
      EXPECT_FALSE(selector->isVisible());
      EXPECT_EQ(textX(account), textX(password));
      EXPECT_EQ(accountAt, passwordAt);
    } else {
      EXPECT_TRUE(selector->isVisible());
      EXPECT_EQ(selectorAt.x(), passwordAt);
      EXPECT_EQ(accountAt, selectorAt.x() + selector->width() + 8);
    }
    EXPECT_EQ(account->mapTo(page, QPoint(account->width(), 0)).x(),
              password->mapTo(page, QPoint(password->width(), 0)).x());
    test_support::saveShot(page, QStringLiteral("login_%1").arg(QLatin1String(tab)));
  }
}

TEST_F(LoginPageTest, SubmitChecksInOrder) {
  struct Case {
    bool isRegister;
    int loginType;
    bool agreed;
    const char* account;
    const char* password;
    const char* code;
    const char* toast;  // empty: the request goes out
  };
  const Case cases[] = {
      {false, 0, false, "", "", "", "请阅读并同意服务条款和隐私协议"},
      {true, 0, false, "a@b.c", "secret1", "1", "请阅读并同意服务条款和隐私协议"},
      {true, 1, true, "  ", "secret1", "1", "请输入手机号"},
      {true, 0, true, "", "secret1", "1", "请输入邮箱"},
      {true, 1, true, "138", "secret1", " ", "请输入验证码"},
      {true, 0, true, "a@b.c", "12345", "1", "请输入6-20位密码"},
      {true, 0, true, "a@b.c", "123456789012345678901", "1", "请输入6-20位密码"},
      {true, 0, true, "a@b.c", "123456", "1", ""},
      {true, 0, true, "a@b.c", "12345678901234567890", "1", ""},
      {false, 0, true, " ", "pw", "", "请输入用户名"},
      {false, 1, true, "138", "", "", "请输入密码"},
      {false, 0, true, "a@b.c", "1", "", ""},
  };
  for (const Case& c : cases) {
    open(c.isRegister);
    if (c.loginType == 1) click(child(page, "phoneTab"));
    if (c.agreed) agree();
    fill(QString::fromUtf8(c.account), QString::fromUtf8(c.password), QString::fromUtf8(c.code));
    fake.clearRequests();
    const QString toast = submitToast();
    EXPECT_EQ(toast, QString::fromUtf8(c.toast)) << c.account << "/" << c.password << "/" << c.code;
    const QString path = c.isRegister ? kRegister : kLogin;
    if (*c.toast == 0) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !fake.requestsTo(path).isEmpty(); }, 5000)) << c.password;
      (void)QTest::qWaitFor([&] { return routes.popped; }, 5000);
    }
    QTest::qWait(20);
    EXPECT_EQ(fake.requestCount(), *c.toast == 0 ? 1 : 0) << c.toast;
    while (routes.nav->canPop()) routes.nav->pop();
    routes.popped = false;
  }
}

TEST_F(LoginPageTest, RegistrationWithoutCodeRowSendsTheEmptyCode) {
  setBaseInfo(0, 1);
  open(true);
  click(child(page, "phoneTab"));
  EXPECT_FALSE(shown("codeRow"));
  agree();
  fill(QStringLiteral(" 13800 "), QStringLiteral(" pass word "));
  click(child(page, "submitButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return routes.popped; }, 5000));
  const Json body = fake.requestsTo(kRegister).last().json();
  EXPECT_EQ(body["vcode"], "");
  EXPECT_EQ(body["userName"], "+8613800");
  EXPECT_EQ(body["passwd"], " pass word ");
  ASSERT_TRUE(routes.result.has_value());
  EXPECT_TRUE(std::any_cast<bool>(routes.result));
}

TEST_F(LoginPageTest, SendCodeShows59AtOnceAndIgnoresTapsWhileCounting) {
  open(true);
  auto* send = child<SendCodeButton>(page, "sendCodeButton");
  ASSERT_TRUE(shown("codeRow"));
  EXPECT_EQ(send->text(), "发送验证码");
  click(send->button());
  EXPECT_EQ(toastText(), "请输入用户名");
  EXPECT_EQ(fake.requestCount(), 0);

  field("userNameField")->setText(QStringLiteral(" a@b.c "));
  click(send->button());
  EXPECT_EQ(waitForToast(), "发送成功");
  EXPECT_EQ(send->text(), "59");
  EXPECT_EQ(send->button()->color(), QColor::fromRgba(0xFFD8D8D8));
  EXPECT_EQ(fake.requestsTo(kSendCode).last().json()["userName"], "a@b.c");
  click(send->button());
  QTest::qWait(50);
  EXPECT_EQ(fake.requestsTo(kSendCode).size(), 1);
  // The toast outlives the request's overlay.
  QTest::qWait(100);
  EXPECT_EQ(toastText(), "发送成功");
}

TEST_F(LoginPageTest, SendCodeFailureIsToasted) {
  fake.setReply(kSendCode, FakeReply::serviceError(310, QStringLiteral("发送太频繁")));
  open(true);
  field("userNameField")->setText(QStringLiteral("a@b.c"));
  click(child<SendCodeButton>(page, "sendCodeButton")->button());
  EXPECT_EQ(waitForToast(), "发送太频繁");
  EXPECT_EQ(page->viewModel()->countDown(), 60);
}

TEST_F(LoginPageTest, DeviceLimitDialogSignsADeviceOut) {
  fake.failNext(kLogin, FakeReply::serviceError(769, QStringLiteral("设备超限")));
  open();
  click(child(page, "phoneTab"));
  agree();
  fill(QStringLiteral(" 5551234 "), QStringLiteral("pw"));
  click(child(page, "submitButton"));
  ASSERT_TRUE(QTest::qWaitFor([] { return !Dialogs::openDialogs().isEmpty(); }, 5000));
  EXPECT_EQ(fake.requestsTo(kDevices).last().json()["userName"], "+865551234");

  QWidget* box = Dialogs::openDialogs().last()->content();
  EXPECT_EQ(box->objectName(), "deviceLimitDialog");
  EXPECT_EQ(box->size(), QSize(hostWindow().height() / 2, 300));
  EXPECT_EQ(child<QLabel>(box, "deviceDialogTitle")->text(), "登录设备限制");
  const auto names = box->findChildren<QLabel*>(QStringLiteral("deviceName"));
  ASSERT_EQ(names.size(), 2);
  EXPECT_EQ(names[0]->text(), "MacBookPro18,3");
  EXPECT_EQ(names[1]->text(), "iPhone");

  // Only "下线" reacts: a click on the name does nothing.
  click(names[0]);
  EXPECT_EQ(Dialogs::openDialogs().size(), 1);
  click(box->findChildren<QLabel*>(QStringLiteral("offlineButton"))[1]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return routes.popped; }, 5000));
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  const Json body = fake.requestsTo(kLogin).last().json();
  EXPECT_EQ(body["removeId"], 12);
  EXPECT_EQ(body["userName"], "+865551234");
  EXPECT_TRUE(std::any_cast<bool>(routes.result));
}

// A name longer than its row ends in "…" where the row leaves it room, with a gap before "下线"; the whole
// name stays in the tooltip, and comes back in full when the row is wide enough.
TEST_F(LoginPageTest, ALongDeviceNameEndsInAnEllipsisClearOfTheButton) {
  const QStringList names = {
      QStringLiteral("张三的工作笔记本电脑（研发部三楼东侧会议室旁边那台）"),
      QStringLiteral("MacBook-Pro-of-Alexandra-Konstantinopoulou-Engineering-Team"),
      QStringLiteral("Alexandra Konstantinopoulou's MacBook Pro 16-inch 2023"),
      QStringLiteral("iPhone"),
  };
  Json devices = Json::array();
  for (qsizetype i = 0; i < names.size(); ++i)
    devices.push_back(Json{{"devId", 20 + i}, {"devName", names[i].toStdString()}, {"ostype", 4}});
  fake.failNext(kLogin, FakeReply::serviceError(769, QStringLiteral("设备超限")));
  fake.setData(kDevices, Json{{"devices", devices}});
  open();
  agree();
  fill(QStringLiteral("a@b.c"), QStringLiteral("pw"));
  click(child(page, "submitButton"));
  ASSERT_TRUE(QTest::qWaitFor([] { return !Dialogs::openDialogs().isEmpty(); }, 5000));
  QWidget* box = Dialogs::openDialogs().last()->content();
  QCoreApplication::processEvents();

  const auto rows = box->findChildren<QWidget*>(QStringLiteral("deviceRow"));
  ASSERT_EQ(rows.size(), names.size());
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const QString& full = names[i];
    auto* name = rows[i]->findChild<QLabel*>(QStringLiteral("deviceName"));
    auto* offline = rows[i]->findChild<QLabel*>(QStringLiteral("offlineButton"));
    ASSERT_TRUE(name && offline);
    const QString shown = name->text();
    const int painted = name->fontMetrics().horizontalAdvance(shown);
    const int textRight = name->mapTo(rows[i], name->contentsRect().topLeft()).x() + painted;
    const int buttonLeft = offline->mapTo(rows[i], QPoint(0, 0)).x();
    const bool isLong = full != QLatin1String("iPhone");
    SCOPED_TRACE(full.toStdString());
    EXPECT_EQ(name->toolTip(), full);
    if (!isLong) {
      EXPECT_EQ(shown, full);
    } else {
      EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
      EXPECT_TRUE(full.startsWith(shown.chopped(1))) << shown.toStdString();
    }
    EXPECT_LE(painted, name->contentsRect().width());
    EXPECT_GE(buttonLeft - textRight, 8) << "text ends at " << textRight << ", 下线 starts at " << buttonLeft;
  }

  test_support::saveShot(box, QStringLiteral("device_limit_long_names"));

  // Room enough: the whole name again.
  box->setFixedWidth(2000);
  QTest::qWait(50);
  for (qsizetype i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i]->findChild<QLabel*>(QStringLiteral("deviceName"))->text(), names[i]);
}

TEST_F(LoginPageTest, DeviceListAnswersDecideWhetherTheDialogOpens) {
  struct Case {
    Json data;
    bool dialog;
  };
  for (const Case& c :
       {Case{Json{{"devices", Json::array()}}, true}, Case{Json{{"devices", nullptr}}, false}}) {
    fake.failNext(kLogin, FakeReply::serviceError(769, QStringLiteral("设备超限")));
    fake.setData(kDevices, c.data);
    open();
    agree();
    fill(QStringLiteral("a@b.c"), QStringLiteral("pw"));
    click(child(page, "submitButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.requestsTo(kDevices).isEmpty(); }, 5000));
    QTest::qWait(100);
    ASSERT_EQ(Dialogs::openDialogs().size(), c.dialog ? 1 : 0) << c.data.dump();
    if (c.dialog) {
      QWidget* box = Dialogs::openDialogs().last()->content();
      EXPECT_TRUE(box->findChildren<QWidget*>(QStringLiteral("deviceRow")).isEmpty());
      click(child(box, "closeIcon"));
      QTest::qWait(10);
      EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
    }
    EXPECT_EQ(routes.nav->currentPage(), page);
    routes.nav->pop();
    fake.clearRequests();
  }
}

TEST_F(LoginPageTest, OtherLoginErrorsAreToasted) {
  fake.failNext(kLogin, FakeReply::serviceError(301, QStringLiteral("密码错误")));
  open();
  agree();
  fill(QStringLiteral("a@b.c"), QStringLiteral("pw"));
  click(child(page, "submitButton"));
  EXPECT_EQ(waitForToast(), "密码错误");
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  EXPECT_FALSE(routes.popped);
}

TEST_F(LoginPageTest, LoneLoginPageMakesWayForTheMainPage) {
  // The login page that replaced every route (expired login) has nothing to return to.
  routes.nav->pushNamedAndRemoveUntil(Routes::loginPage, [](const QString&) { return false; });
  page = qobject_cast<LoginPage*>(routes.nav->currentPage());
  ASSERT_TRUE(page);
  agree();
  fill(QStringLiteral("a@b.c"), QStringLiteral("pw"));
  click(child(page, "submitButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return routes.nav->currentRouteName() == Routes::mainPage; }, 5000));
  EXPECT_EQ(routes.nav->routeNames(), QStringList{Routes::mainPage});
}

TEST_F(LoginPageTest, LinksAndPickers) {
  open();
  click(child(page, "termsLink"));
  click(child(page, "privacyLink"));
  ASSERT_EQ(routes.unknown.size(), 2);
  const auto* terms = std::any_cast<QVariantMap>(&routes.unknown[0].arguments);
  ASSERT_TRUE(terms);
  EXPECT_EQ(routes.unknown[0].name, "/webViewPage");
  EXPECT_EQ(terms->value("title").toString(), "服务条款");
  EXPECT_TRUE(terms->value("webUrl").toString().endsWith("/fuwuxieyi.html"));
  const auto* privacy = std::any_cast<QVariantMap>(&routes.unknown[1].arguments);
  ASSERT_TRUE(privacy);
  EXPECT_EQ(privacy->value("title").toString(), "隐私协议");
  EXPECT_TRUE(privacy->value("webUrl").toString().endsWith("/yinsixieyi.html"));

  // The agreement toggles from the tick and from the text.
  click(child(page, "agreeTick"));
  EXPECT_TRUE(page->viewModel()->isAgree());
  click(child(page, "agreeText"));
  EXPECT_FALSE(page->viewModel()->isAgree());

  click(child(page, "forgotLink"));
  EXPECT_EQ(routes.nav->currentRouteName(), Routes::resetPasswordPage);
  routes.nav->pop();

  click(child(page, "phoneTab"));
  click(child(page, "areaCodeSelector"));
  ASSERT_EQ(routes.nav->currentRouteName(), Routes::areaCodePage);
  routes.nav->pop(QStringLiteral("+852"));
  EXPECT_EQ(page->viewModel()->areaCode(), "+852");
  EXPECT_EQ(child<AreaCodeSelector>(page, "areaCodeSelector")->code(), "+852");
  click(child(page, "areaCodeSelector"));
  routes.nav->pop();  // back without a result
  EXPECT_EQ(page->viewModel()->areaCode(), "+852");

  click(child(page, "backButton"));
  EXPECT_TRUE(routes.popped);
  EXPECT_FALSE(routes.result.has_value());
}

}  // namespace
