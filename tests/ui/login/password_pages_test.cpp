// The password-reset and password-change pages in a navigator against the fake service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include "core/utils/sp_util.h"
#include "core/viewmodel/login_page_vm.h"
#include "core/viewmodel/reset_password_page_vm.h"
#include "ui/login/login_test_support.h"
#include "ui/pages/login/auth_widgets.h"
#include "ui/pages/login_page.h"
#include "ui/pages/modify_password_page.h"
#include "ui/pages/reset_password_page.h"
#include "ui/widget/ripple_button.h"

using namespace login_test;

namespace {

const QString kReset = QStringLiteral("/api/app/base/reset_passwd");
const QString kModify = QStringLiteral("/api/app/client/modify_passwd");

UserInfoEntity signedInMember(const QString& email = QStringLiteral("alice@example.com")) {
  UserInfoEntity member;
  member.userId = 7;
  member.userName = email;
  member.email = email;
  member.isGuest = 0;
  return member;
}

class PasswordPagesTest : public FakeServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeServiceTest::SetUp());
    hostWindow().activateWindow();
    LoadingOverlay::dismiss();
    SpUtil::instance().removePassword();
  }
  void TearDown() override {
    CountDownUtils::instance().closeCountDown();
    CountDownUtils::instance().setTickInterval(1000);
    LoadingOverlay::dismiss();
  }

  QLineEdit* field(QWidget* page, const char* name) { return child<QLineEdit>(page, name); }
  QString tap(QWidget* button) {
    LoadingOverlay::dismiss();
    click(button);
    return toastText();
  }

  // Opens the login page (codes offered by phone and e-mail) and the reset page from it, sends a code
  // there and goes back; returns the login page, or null when a step failed.
  LoginPage* sendCodeOnTheResetPageAboveTheLoginPage() {
    BaseInfoEntity info;
    info.regType = 3;
    info.enableMobileCode = 1;
    info.enableEMailCode = 1;
    SpUtil::instance().setBaseInfo(info);
    auto* login = routes.open<LoginPage>(Routes::loginPage);
    click(child(login, "forgotLink"));
    auto* reset = qobject_cast<ResetPasswordPage*>(routes.nav->currentPage());
    if (!reset) return nullptr;
    field(reset, "phoneField")->setText(QStringLiteral("5551234"));
    click(child<SendCodeButton>(reset, "sendCodeButton")->button());
    EXPECT_EQ(waitForToast(), "发送成功");
    EXPECT_TRUE(CountDownUtils::instance().running());
    routes.nav->pop();
    return login;
  }

  TestNavigator routes;
};

TEST_F(PasswordPagesTest, ResetTabsClearCodeAndPasswordButKeepTheAccounts) {
  auto* page = routes.open<ResetPasswordPage>(Routes::resetPasswordPage);
  ASSERT_TRUE(page);
  EXPECT_EQ(child<QLabel>(page, "pageTitle")->text(), "重设密码");
  EXPECT_TRUE(child<AuthTab>(page, "phoneTab")->selected());
  EXPECT_TRUE(field(page, "phoneField")->isVisibleTo(page));
  EXPECT_FALSE(field(page, "emailField")->isVisibleTo(page));

  field(page, "phoneField")->setText(QStringLiteral("13800"));
  field(page, "codeField")->setText(QStringLiteral("1234"));
  field(page, "passwordField")->setText(QStringLiteral("secret1"));
  click(child(page, "emailTab"));
  EXPECT_EQ(page->viewModel()->loginType(), 1);
  EXPECT_TRUE(field(page, "emailField")->isVisibleTo(page));
  EXPECT_EQ(field(page, "codeField")->text(), "");
  EXPECT_EQ(field(page, "passwordField")->text(), "");
  EXPECT_EQ(QApplication::focusWidget(), field(page, "emailField"));

  field(page, "emailField")->setText(QStringLiteral("a@b.c"));
  click(child(page, "phoneTab"));
  EXPECT_EQ(field(page, "phoneField")->text(), "13800");
  EXPECT_EQ(QApplication::focusWidget(), field(page, "phoneField"));
  click(child(page, "emailTab"));
  EXPECT_EQ(field(page, "emailField")->text(), "a@b.c");
}

TEST_F(PasswordPagesTest, PhoneFieldKeepsDigitsOnly) {
  auto* page = routes.open<ResetPasswordPage>(Routes::resetPasswordPage);
  QLineEdit* phone = field(page, "phoneField");
  phone->setFocus();
  QTest::keyClicks(phone, QStringLiteral("13a8-00"));
  EXPECT_EQ(phone->text(), "13800");
  phone->clear();
  QApplication::clipboard()->setText(QStringLiteral("13a8-00"));
  phone->paste();
  EXPECT_EQ(phone->text(), "13800");
  phone->setCursorPosition(2);
  phone->insert(QStringLiteral("x9 "));
  EXPECT_EQ(phone->text(), "139800");
  EXPECT_EQ(phone->cursorPosition(), 3);
}

TEST_F(PasswordPagesTest, ResetChecksInOrder) {
  // The account reset is the one signed in: the new password is stored beside it.
  SpUtil::instance().storeAccount(QStringLiteral("token-member"), signedInMember(QStringLiteral("a@b.c")),
                                  QStringLiteral("old-pass"), AccountChange::ByUser);
  auto* page = routes.open<ResetPasswordPage>(Routes::resetPasswordPage);
  QWidget* reset = child(page, "resetButton");
  EXPECT_EQ(tap(reset), "请输入手机号");
  click(child(page, "emailTab"));
  EXPECT_EQ(tap(reset), "请输入邮箱");
  field(page, "emailField")->setText(QStringLiteral(" a@b.c "));
  // A code is always required here, whatever the registration asks for.
  EXPECT_EQ(tap(reset), "请输入验证码");
  field(page, "codeField")->setText(QStringLiteral(" 42 "));
  for (const char* password : {"12345", "123456789012345678901"}) {
    field(page, "passwordField")->setText(QString::fromUtf8(password));
    EXPECT_EQ(tap(reset), "请输入6-20位密码") << password;
  }
  EXPECT_EQ(fake.requestCount(), 0);

  field(page, "passwordField")->setText(QStringLiteral("12345678901234567890"));
  click(reset);
  EXPECT_EQ(waitForToast(), "重置成功");
  ASSERT_TRUE(QTest::qWaitFor([&] { return routes.popped; }, 5000));
  EXPECT_EQ(
      fake.requestsTo(kReset).last().json(),
      (Json{{"recvName", "a@b.c"}, {"newPasswd", "12345678901234567890"}, {"vcode", "42"}, {"regType", 1}}));
  EXPECT_EQ(SpUtil::instance().getPassword(), "12345678901234567890");
  EXPECT_FALSE(routes.result.has_value());
}

TEST_F(PasswordPagesTest, ResetFailureKeepsThePage) {
  fake.setReply(kReset, FakeReply::serviceError(301, QStringLiteral("验证码错误")));
  auto* page = routes.open<ResetPasswordPage>(Routes::resetPasswordPage);
  field(page, "phoneField")->setText(QStringLiteral("13800"));
  field(page, "codeField")->setText(QStringLiteral("1"));
  field(page, "passwordField")->setText(QStringLiteral("123456"));
  click(child(page, "resetButton"));
  EXPECT_EQ(waitForToast(), "验证码错误");
  EXPECT_FALSE(routes.popped);
  EXPECT_EQ(field(page, "passwordField")->text(), "123456");
  EXPECT_EQ(fake.requestsTo(kReset).last().json()["recvName"], "+8613800");
}

TEST_F(PasswordPagesTest, ResetSendCodeAndAreaCode) {
  auto* page = routes.open<ResetPasswordPage>(Routes::resetPasswordPage);
  auto* send = child<SendCodeButton>(page, "sendCodeButton");
  EXPECT_EQ(tap(send->button()), "请输入手机号");
  click(child(page, "areaCodeSelector"));
  ASSERT_EQ(routes.nav->currentRouteName(), Routes::areaCodePage);
  routes.nav->pop(QStringLiteral("+1"));
  EXPECT_EQ(child<AreaCodeSelector>(page, "areaCodeSelector")->code(), "+1");
  field(page, "phoneField")->setText(QStringLiteral("5551234"));
  click(send->button());
  EXPECT_EQ(waitForToast(), "发送成功");
  EXPECT_EQ(send->text(), "59");
  const Json body = fake.requestsTo(QStringLiteral("/api/app/base/send_code")).last().json();
  EXPECT_EQ(body["userName"], "+15551234");
  EXPECT_EQ(body["usedfor"], 1);
}

// The login page stays below the reset page: a code sent on the reset page counts down on both, and both
// come back to "发送验证码" at the end.
TEST_F(PasswordPagesTest, ACodeSentOnTheResetPageCountsDownOnTheLoginPageToo) {
  CountDownUtils::instance().setTickInterval(20);
  LoginPage* login = sendCodeOnTheResetPageAboveTheLoginPage();
  ASSERT_TRUE(login);
  auto* loginSend = child<SendCodeButton>(login, "sendCodeButton");

  // Registration on the login page: its button shows the running count, not the idle text.
  click(child(login, "registerLink"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return CountDownUtils::instance().count < 57; }, 5000));
  EXPECT_NE(loginSend->text(), SendCodeButton::idleText);
  EXPECT_LE(loginSend->text().toInt(), 57);
  ASSERT_TRUE(QTest::qWaitFor([] { return !CountDownUtils::instance().running(); }, 5000));
  EXPECT_EQ(loginSend->text(), SendCodeButton::idleText);
  EXPECT_EQ(login->viewModel()->countDown(), 60);
}

// Until the first tick, a second later, the login page under the reset page still shows the idle text;
// a tap there sends no second code while the countdown of the first runs.
TEST_F(PasswordPagesTest, NoSecondCodeGoesOutWhileTheCountdownRuns) {
  LoginPage* login = sendCodeOnTheResetPageAboveTheLoginPage();
  ASSERT_TRUE(login);
  auto* loginSend = child<SendCodeButton>(login, "sendCodeButton");

  click(child(login, "registerLink"));
  field(login, "userNameField")->setText(QStringLiteral("new@example.com"));
  LoadingOverlay::dismiss();
  click(loginSend->button());
  QTest::qWait(200);
  EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/app/base/send_code")).size(), 1);
}

TEST_F(PasswordPagesTest, ModifyChecksTheOldPasswordLocally) {
  struct Case {
    std::optional<const char*> stored;  // nullopt: no stored password
    const char* typedOld;
    bool passes;
  };
  for (const Case c : {Case{std::nullopt, "", true}, Case{std::nullopt, "x", false}, Case{"pw", " pw", false},
                       Case{"pw ", "pw ", true}, Case{"pw", "", false}}) {
    if (c.stored)
      SpUtil::instance().setPassword(QString::fromUtf8(*c.stored));
    else
      SpUtil::instance().removePassword();
    ModifyPasswordPage page;
    LoadingOverlay::dismiss();
    page._modifyPasswd(QString::fromUtf8(c.typedOld), QStringLiteral("1"));
    // A passing old password meets the length check of the new one.
    EXPECT_EQ(toastText(), c.passes ? QStringLiteral("请输入6-20位新密码") : QStringLiteral("原密码不正确"))
        << c.stored.value_or("<none>") << "|" << c.typedOld;
  }
  EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(PasswordPagesTest, ModifySendsAndStoresTheNewPassword) {
  SpUtil::instance().storeAccount(QStringLiteral("token-member"), signedInMember(),
                                  QStringLiteral("old-pass"), AccountChange::ByUser);
  auto* page = routes.open<ModifyPasswordPage>(Routes::modifyPasswordPage);
  ASSERT_TRUE(page);
  EXPECT_EQ(child<QLabel>(page, "pageTitle")->text(), "修改密码");
  field(page, "oldPasswordField")->setText(QStringLiteral("old-pass"));
  field(page, "newPasswordField")->setText(QStringLiteral("123456789012345678901"));
  EXPECT_EQ(tap(child(page, "confirmButton")), "请输入6-20位新密码");

  fake.failNext(kModify, FakeReply::serviceError(300, QStringLiteral("修改失败")));
  field(page, "newPasswordField")->setText(QStringLiteral("new-pass"));
  click(child(page, "confirmButton"));
  EXPECT_EQ(waitForToast(), "修改失败");
  EXPECT_EQ(SpUtil::instance().getPassword(), "old-pass");
  EXPECT_FALSE(routes.popped);

  LoadingOverlay::dismiss();
  click(child(page, "confirmButton"));
  EXPECT_EQ(waitForToast(), "修改成功");
  ASSERT_TRUE(QTest::qWaitFor([&] { return routes.popped; }, 5000));
  EXPECT_EQ(fake.requestsTo(kModify).last().json(), (Json{{"newPasswd", "new-pass"}}));
  EXPECT_EQ(SpUtil::instance().getPassword(), "new-pass");
}

// The change is answered after another account was signed in meanwhile (the daemon's forced logout signs
// in a guest while the change page is open): the new password is the changed account's, and is not stored
// beside the guest.
TEST_F(PasswordPagesTest, AChangeAnsweredAfterAnotherSignInIsNotStoredBesideIt) {
  auto& sp = SpUtil::instance();
  sp.storeAccount(QStringLiteral("token-member"), signedInMember(), QStringLiteral("old-pass"),
                  AccountChange::ByUser);
  auto* page = routes.open<ModifyPasswordPage>(Routes::modifyPasswordPage);
  ASSERT_TRUE(page);
  field(page, "oldPasswordField")->setText(QStringLiteral("old-pass"));
  field(page, "newPasswordField")->setText(QStringLiteral("new-pass"));
  fake.setReply(kModify, FakeReply::stall(std::chrono::milliseconds(500)));
  click(child(page, "confirmButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.requestsTo(kModify).isEmpty(); }, 5000));
  UserInfoEntity guest;
  guest.userId = 9001;
  guest.userName = QStringLiteral("guest9001");
  guest.isGuest = 1;
  sp.storeAccount(QStringLiteral("token-guest"), guest, QString(), AccountChange::Automatic);

  EXPECT_EQ(waitForToast(), "修改成功");
  ASSERT_TRUE(QTest::qWaitFor([&] { return routes.popped; }, 5000));
  EXPECT_EQ(sp.getString("token"), "token-guest");
  EXPECT_EQ(sp.getPassword(), "");
}

}  // namespace
