// The text fields of the sign-in forms as a desktop user meets them: a click anywhere in a field's box
// types into that field, and Enter in a field sends its form as the form's button does. Clicks and keys
// go in through the window, as the windowing system delivers them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <memory>

#include "core/utils/sp_util.h"
#include "core/viewmodel/login_page_vm.h"
#include "ui/login/login_test_support.h"
#include "ui/pages/login/auth_widgets.h"
#include "ui/pages/login_page.h"
#include "ui/widget/widget_test_util.h"

using namespace login_test;

namespace {

const QString kLogin = QStringLiteral("/api/app/auth/login_account");
const QString kRegister = QStringLiteral("/api/app/auth/reg_account");
const QString kReset = QStringLiteral("/api/app/base/reset_passwd");
const QString kModify = QStringLiteral("/api/app/client/modify_passwd");

// One form as the user opens it: its route, what the user does first (choose a tab, tick the
// agreement), its fields, its button, and the values that make it send.
struct Form {
  const char* what;
  QString route;
  std::any argument;
  std::function<void(QWidget* page)> prepare;
  std::vector<const char*> fields;
  const char* button = nullptr;  // none: a field without a form (the area-code search)
  QString endpoint;
  std::vector<std::pair<const char*, const char*>> validInput;
};

void agree(QWidget* page) {
  auto* login = qobject_cast<LoginPage*>(page);
  if (login && !login->viewModel()->isAgree()) click(child(page, "agreeText"));
}

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"login, e-mail",
       Routes::loginPage,
       {},
       agree,
       {"userNameField", "passwordField"},
       "submitButton",
       kLogin,
       {{"userNameField", "a@b.c"}, {"passwordField", "pw"}}},
      {"login, phone, agreement not ticked",
       Routes::loginPage,
       {},
       [](QWidget* page) { click(child(page, "phoneTab")); },
       {"userNameField", "passwordField"},
       "submitButton",
       kLogin,
       {}},
      {"registration, phone, with a code",
       Routes::loginPage,
       std::any(true),
       [](QWidget* page) {
         click(child(page, "phoneTab"));
         agree(page);
       },
       {"userNameField", "codeField", "passwordField"},
       "submitButton",
       kRegister,
       {{"userNameField", "5551234"}, {"codeField", "42"}, {"passwordField", "secret1"}}},
      {"password reset, phone",
       Routes::resetPasswordPage,
       {},
       {},
       {"phoneField", "codeField", "passwordField"},
       "resetButton",
       kReset,
       {{"phoneField", "5551234"}, {"codeField", "42"}, {"passwordField", "secret1"}}},
      {"password reset, e-mail",
       Routes::resetPasswordPage,
       {},
       [](QWidget* page) { click(child(page, "emailTab")); },
       {"emailField", "codeField", "passwordField"},
       "resetButton",
       kReset,
       {{"emailField", "a@b.c"}, {"codeField", "42"}, {"passwordField", "secret1"}}},
      {"password change",
       Routes::modifyPasswordPage,
       {},
       [](QWidget*) { SpUtil::instance().setPassword(QStringLiteral("old-pass")); },
       {"oldPasswordField", "newPasswordField"},
       "confirmButton",
       kModify,
       {{"oldPasswordField", "old-pass"}, {"newPasswordField", "new-pass"}}},
      {"area-code search", Routes::areaCodePage, {}, {}, {"searchField"}, nullptr, {}, {}},
  };
  return all;
}

AuthInputBox* boxOf(QWidget* field) {
  for (QWidget* w = field; w; w = w->parentWidget())
    if (auto* box = qobject_cast<AuthInputBox*>(w)) return box;
  return nullptr;
}

QWindow* windowOf(QWidget* widget) {
  return widget->window()->windowHandle();
}

// A click at `at` in `widget`, delivered to its window at that place.
void clickAt(QWidget* widget, QPoint at) {
  QTest::mouseClick(windowOf(widget), Qt::LeftButton, {}, widget->mapTo(widget->window(), at));
}

void typeKey(QWidget* anyOnPage, Qt::Key key, char text = 0) {
  if (text) {
    QTest::keyClick(windowOf(anyOnPage), text);
  } else {
    QTest::keyClick(windowOf(anyOnPage), key);
  }
}

void typeText(QWidget* anyOnPage, const char* text) {
  for (const char* c = text; *c; ++c) QTest::keyClick(windowOf(anyOnPage), *c);
}

class FormFieldsTest : public FakeServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeServiceTest::SetUp());
    hostWindow().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&hostWindow()));
    LoadingOverlay::dismiss();
    ApiService::setDeviceInfoProvider(std::make_shared<FixedDevice>());
    BaseInfoEntity info;
    info.regType = 3;
    info.enableMobileCode = 1;
    info.enableEMailCode = 1;
    SpUtil::instance().setBaseInfo(info);
  }
  void TearDown() override {
    home_test::closeAllDialogs();
    ApiService::setDeviceInfoProvider(nullptr);
    SpUtil::instance().removePassword();
    LoadingOverlay::dismiss();
  }

  // Opens the form on a navigator of its own and does its first steps; null when it did not open.
  QWidget* open(const Form& form) {
    routes = std::make_unique<TestNavigator>();
    QWidget* page = routes->open<QWidget>(form.route, form.argument);
    if (!page) return nullptr;
    if (form.prepare) form.prepare(page);
    QCoreApplication::processEvents();
    return page;
  }

  std::unique_ptr<TestNavigator> routes;
};

// Points a few pixels inside each edge of every field's box focus that field, and what is typed then
// lands in it: at the start of its text for a click left of the text, at its end otherwise.
TEST_F(FormFieldsTest, AClickAnywhereInAFieldsBoxTypesIntoThatField) {
  for (const Form& form : forms()) {
    QWidget* page = open(form);
    ASSERT_TRUE(page) << form.what;
    for (const char* name : form.fields) {
      auto* field = child<QLineEdit>(page, name);
      ASSERT_TRUE(field) << form.what << " " << name;
      ASSERT_TRUE(field->isVisible()) << form.what << " " << name;
      AuthInputBox* box = boxOf(field);
      ASSERT_TRUE(box) << form.what << " " << name;
      const int w = box->width(), h = box->height();
      ASSERT_GE(h, 30) << form.what << " " << name;
      struct Point {
        const char* where;
        QPoint at;
        bool atStart;
      };
      const Point points[] = {
          {"top edge", {w / 2, 4}, false},
          {"bottom edge", {w / 2, h - 5}, false},
          {"left edge", {4, h / 2}, true},
          {"right edge", {w - 5, h / 2}, false},
      };
      for (const Point& p : points) {
        const QString where = QStringLiteral("%1, %2, %3").arg(form.what, name, p.where);
        // The field's box must be what lies under the point (not another control of the box).
        QWidget* under = box->childAt(p.at);
        if (under && !under->isAncestorOf(field) && under != field) {
          ADD_FAILURE() << qPrintable(where) << ": the point lies on " << qPrintable(under->objectName());
          continue;
        }
        field->setText(QStringLiteral("12"));
        // The focus starts in another field of the form (or, alone, on the page).
        QLineEdit* other = nullptr;
        for (const char* otherName : form.fields)
          if (otherName != name) other = child<QLineEdit>(page, otherName);
        if (other) other->clear();
        (other ? static_cast<QWidget*>(other) : page)->setFocus(Qt::OtherFocusReason);
        ASSERT_NE(QApplication::focusWidget(), field) << qPrintable(where);
        clickAt(box, p.at);
        EXPECT_EQ(QApplication::focusWidget(), field) << qPrintable(where);
        typeKey(page, Qt::Key_5, '5');
        EXPECT_EQ(field->text(), p.atStart ? "512" : "125") << qPrintable(where);
        if (other) {
          EXPECT_EQ(other->text(), "") << qPrintable(where);
        }
      }
      field->clear();
    }
  }
}

// A press on the box's own control stays the control's: the send button sends a code and the
// dialling-code selector opens the picker; neither moves the focus into the field first.
TEST_F(FormFieldsTest, TheBoxesOwnControlsKeepTheirClicks) {
  QWidget* page = open(forms()[2]);  // registration on the phone tab: selector and send button
  ASSERT_TRUE(page);
  auto* account = child<QLineEdit>(page, "userNameField");
  account->setText(QStringLiteral("5551234"));
  page->setFocus(Qt::OtherFocusReason);
  clickAt(child(page, "sendCodeButton"), child(page, "sendCodeButton")->rect().center());
  EXPECT_EQ(waitForToast(), "发送成功");
  EXPECT_NE(QApplication::focusWidget(), child<QLineEdit>(page, "codeField"));
  CountDownUtils::instance().closeCountDown();

  QWidget* selector = child(page, "areaCodeSelector");
  clickAt(selector, selector->rect().center());
  EXPECT_EQ(routes->nav->currentPage()->objectName(), "AreaCodePage");
}

// Enter (and the keypad's Enter) in each field runs the form's checks exactly as its button does; on a
// filled form it sends once, even when pressed again while the request runs.
TEST_F(FormFieldsTest, EnterSendsTheFormAsItsButtonDoes) {
  for (const Form& form : forms()) {
    if (!form.button) continue;
    QWidget* page = open(form);
    ASSERT_TRUE(page) << form.what;
    QWidget* button = child(page, form.button);
    for (const char* name : form.fields) {
      auto* field = child<QLineEdit>(page, name);
      LoadingOverlay::dismiss();
      click(button);
      const QString byButton = toastText();
      ASSERT_FALSE(byButton.isEmpty()) << form.what << " " << name;
      LoadingOverlay::dismiss();
      clickAt(field, field->rect().center());
      ASSERT_EQ(QApplication::focusWidget(), field) << form.what << " " << name;
      typeKey(page, Qt::Key_Return);
      EXPECT_EQ(toastText(), byButton) << form.what << " " << name;
      LoadingOverlay::dismiss();
      typeKey(page, Qt::Key_Enter);
      EXPECT_EQ(toastText(), byButton) << form.what << " " << name << " (keypad)";
    }
    if (form.validInput.empty()) continue;

    for (const auto& [name, text] : form.validInput)
      child<QLineEdit>(page, name)->setText(QString::fromUtf8(text));
    LoadingOverlay::dismiss();
    fake.clearRequests();
    fake.failNext(form.endpoint, FakeReply::stall(std::chrono::milliseconds(1000)));
    auto* last = child<QLineEdit>(page, form.fields.back());
    clickAt(last, last->rect().center());
    typeKey(page, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requestsTo(form.endpoint).size() == 1; }, 5000))
        << form.what;
    EXPECT_TRUE(LoadingOverlay::blocksInput()) << form.what;
    typeKey(page, Qt::Key_Return);  // while the request runs, as a second click would meet the overlay
    EXPECT_TRUE(QTest::qWaitFor([&] { return routes->popped; }, 5000)) << form.what;
    EXPECT_EQ(fake.requestsTo(form.endpoint).size(), 1) << form.what;
  }
}

// A keyboard alone signs in: Tab goes from the account field to the password and on to the agreement tick,
// whose ring shows it has the focus; Space ticks it; Tab on, the button shows the focus in its turn; and
// Enter on the tick sends the form. The focus looks are seen by their contrast with the unfocused look (3:1
// or more, over at least a one-pixel outline of the control).
TEST_F(FormFieldsTest, TheKeyboardAloneTicksTheAgreementAndSignsIn) {
  SpUtil::instance().remove(QStringLiteral("username"));  // an earlier sign-in's name would fill the field
  routes = std::make_unique<TestNavigator>();
  auto* page = routes->open<LoginPage>(Routes::loginPage);
  ASSERT_TRUE(page);
  QCoreApplication::processEvents();
  auto* account = child<QLineEdit>(page, "userNameField");
  auto* password = child<QLineEdit>(page, "passwordField");
  QWidget* tick = child(page, "agreeTick");
  QWidget* submit = child(page, "submitButton");
  ASSERT_TRUE(account && password && tick && submit);
  auto grabOf = [page](QWidget* w) {
    return page->grab(QRect(w->mapTo(page, QPoint()), w->size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  const QImage tickUnfocused = grabOf(tick);
  const QImage submitUnfocused = grabOf(submit);

  clickAt(account, account->rect().center());
  ASSERT_EQ(QApplication::focusWidget(), account);
  typeText(page, "a@b.c");
  typeKey(page, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), password);
  typeText(page, "pw");
  typeKey(page, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), tick) << "the tick cannot be reached with Tab";
  const int tickImageOutline = 4 * 14;  // the tick's image is 14 by 14
  EXPECT_GE(widget_test::pixelsStandingOut(tickUnfocused, grabOf(tick)), tickImageOutline);
  EXPECT_FALSE(page->viewModel()->isAgree());
  typeKey(page, Qt::Key_Space);
  EXPECT_TRUE(page->viewModel()->isAgree());

  typeKey(page, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), submit);
  // The focus look fades in over 50 ms.
  const int buttonOutline = 2 * (submit->width() + submit->height());
  int standingOut = 0;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return (standingOut = widget_test::pixelsStandingOut(submitUnfocused, grabOf(submit))) >=
               buttonOutline;
      },
      2000))
      << standingOut << " of " << buttonOutline;
  QTest::keyClick(windowOf(page), Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), tick);

  fake.clearRequests();
  typeKey(page, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requestsTo(kLogin).size() == 1; }, 5000));
  const Json body = fake.requestsTo(kLogin).first().json();
  EXPECT_EQ(body["userName"], "a@b.c");
  EXPECT_EQ(body["passwd"], "pw");
  EXPECT_TRUE(QTest::qWaitFor([&] { return routes->popped; }, 5000));
}

}  // namespace
