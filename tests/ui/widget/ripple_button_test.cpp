// The two ripple buttons: size and centring, taps by pointer and keyboard, the disabled case, the fill,
// the animated fill change and the ink.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <memory>

#include "ui/widget/ripple_button.h"
#include "widget_test_util.h"

namespace {

QLabel* label(const QString& text) {
  auto* l = new QLabel(text);
  l->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
  return l;
}

bool near(QRgb a, QRgb b, int tolerance = 2) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

// A point on the button that the centred label does not cover.
QPoint fillPoint(const QWidget* button) {
  return {3, button->height() / 2};
}

}  // namespace

class RippleButtonTest : public QObject {
  Q_OBJECT

 private slots:
  void boxHasExactSizeAndCentresChild();
  void infiniteWidthFillsTheRow();
  void taps_data();
  void taps();
  void disabledButtonTakesNoTaps();
  void defaultButtonHasPurpleFillAndSmallCorners();
  void rippleButtonUsesCallersColourAndRadius();
  void colourChangeAnimates();
  void inkShowsWhilePressedAndFadesAway();
  void tapMayRemoveTheButton();
  void keyboardFocusStandsOut_data();
  void keyboardFocusStandsOut();
  void screenshots();
};

void RippleButtonTest::boxHasExactSizeAndCentresChild() {
  QWidget window;
  auto* child = label(QStringLiteral("发送验证码"));
  auto* button =
      new RippleButton([] {}, child, 27, 77, BorderRadius::all(13.5), QColor::fromRgba(0xFF6B60E7), &window);
  window.resize(200, 100);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QCOMPARE(button->size(), QSize(77, 27));
  const QPoint childCentre = child->geometry().center();
  QVERIFY(std::abs(childCentre.x() - button->rect().center().x()) <= 1);
  QVERIFY(std::abs(childCentre.y() - button->rect().center().y()) <= 1);
}

void RippleButtonTest::infiniteWidthFillsTheRow() {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(27, 0, 27, 0);
  auto* button = new DefaultRippleButton([] {}, label(QStringLiteral("登录")), 41,
                                         std::numeric_limits<double>::infinity());
  layout->addWidget(button);
  layout->addStretch(1);
  window.resize(360, 200);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QCOMPARE(button->width(), 360 - 2 * 27);
  QCOMPARE(button->height(), 41);
}

void RippleButtonTest::taps_data() {
  QTest::addColumn<QString>("gesture");
  QTest::addColumn<int>("expectedTaps");
  QTest::newRow("one click") << "click" << 1;
  QTest::newRow("two clicks") << "click,click" << 2;
  QTest::newRow("double click counts both taps") << "doubleclick" << 2;
  QTest::newRow("press inside, release outside") << "press-out" << 0;
  QTest::newRow("right click") << "rightclick" << 0;
  QTest::newRow("space with keyboard focus") << "space" << 1;
  QTest::newRow("enter with keyboard focus") << "enter" << 1;
  QTest::newRow("other key") << "key-a" << 0;
}

void RippleButtonTest::taps() {
  QFETCH(QString, gesture);
  QFETCH(int, expectedTaps);
  QWidget window;
  int taps = 0;
  auto* button =
      new DefaultRippleButton([&taps] { ++taps; }, label(QStringLiteral("确认修改")), 41, 200, &window);
  window.resize(300, 100);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const QPoint inside = button->rect().center();
  for (const QString& step : gesture.split(QLatin1Char(','))) {
    if (step == QLatin1String("click")) {
      QTest::mouseClick(button, Qt::LeftButton, {}, inside);
    } else if (step == QLatin1String("doubleclick")) {
      // What a window system delivers: press, release, double-click (in place of the second press), release.
      QTest::mouseClick(button, Qt::LeftButton, {}, inside);
      QTest::mouseDClick(button, Qt::LeftButton, {}, inside);
      QTest::mouseRelease(button, Qt::LeftButton, {}, inside);
    } else if (step == QLatin1String("press-out")) {
      QTest::mousePress(button, Qt::LeftButton, {}, inside);
      QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() + 20, inside.y()));
    } else if (step == QLatin1String("rightclick")) {
      QTest::mouseClick(button, Qt::RightButton, {}, inside);
    } else {
      button->setFocus(Qt::TabFocusReason);
      QVERIFY(button->hasFocus());
      const Qt::Key key = step == QLatin1String("space")   ? Qt::Key_Space
                          : step == QLatin1String("enter") ? Qt::Key_Return
                                                           : Qt::Key_A;
      QTest::keyClick(button, key);
    }
  }
  QCOMPARE(taps, expectedTaps);
}

void RippleButtonTest::disabledButtonTakesNoTaps() {
  QWidget window;
  int taps = 0;
  auto* button = new RippleButton([&taps] { ++taps; }, label(QStringLiteral("发送验证码")), 27, 77,
                                  BorderRadius::all(13.5), QColor::fromRgba(0xFF6B60E7), &window);
  window.resize(200, 100);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  widget_test::movePointerAway(button);
  const QImage before = widget_test::paint(button);

  window.setEnabled(false);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Space);
  QCOMPARE(taps, 0);
  // No disabled look of its own: the fill stays the same.
  QVERIFY(near(widget_test::paint(button).pixel(fillPoint(button)), before.pixel(fillPoint(button))));

  window.setEnabled(true);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  QCOMPARE(taps, 1);
}

void RippleButtonTest::defaultButtonHasPurpleFillAndSmallCorners() {
  DefaultRippleButton button([] {}, label(QStringLiteral("立即支付")), 40, 200);
  button.show();
  QVERIFY(QTest::qWaitForWindowExposed(&button));
  widget_test::movePointerAway(&button);
  const QImage image = widget_test::paint(&button);
  QVERIFY(near(image.pixel(fillPoint(&button)), 0xFF6B60E7));
  QVERIFY(near(image.pixel(4, 4), 0xFF6B60E7));        // just inside a corner of radius 4
  QCOMPARE(qAlpha(image.pixel(0, 0)), 0);              // the corner itself is cut off
  QVERIFY(near(image.pixel(100, 0), 0xFF6B60E7, 40));  // the straight top edge is not
}

void RippleButtonTest::rippleButtonUsesCallersColourAndRadius() {
  RippleButton button([] {}, label(QStringLiteral("60")), 27, 77, BorderRadius::all(13.5),
                      QColor::fromRgba(0xFFD8D8D8));
  button.show();
  QVERIFY(QTest::qWaitForWindowExposed(&button));
  widget_test::movePointerAway(&button);
  const QImage image = widget_test::paint(&button);
  QVERIFY(near(image.pixel(38, 3), 0xFFD8D8D8));
  // A pill: far into the corner is still outside the outline.
  QCOMPARE(qAlpha(image.pixel(2, 2)), 0);
  QCOMPARE(qAlpha(image.pixel(74, 24)), 0);
}

void RippleButtonTest::colourChangeAnimates() {
  RippleButton button([] {}, label(QStringLiteral("发送验证码")), 27, 77, BorderRadius::all(13.5),
                      QColor::fromRgba(0xFF6B60E7));
  button.show();
  QVERIFY(QTest::qWaitForWindowExposed(&button));
  widget_test::movePointerAway(&button);
  const QPoint at(38, 3);
  button.setColor(QColor::fromRgba(0xFFD8D8D8));
  QCOMPARE(button.color(), QColor::fromRgba(0xFFD8D8D8));
  // Not there at once...
  QVERIFY(!near(widget_test::paint(&button).pixel(at), 0xFFD8D8D8, 10));
  // ...but within the 200 ms change.
  QTRY_VERIFY_WITH_TIMEOUT(near(widget_test::paint(&button).pixel(at), 0xFFD8D8D8), 1000);
}

void RippleButtonTest::inkShowsWhilePressedAndFadesAway() {
  DefaultRippleButton button([] {}, label(QString()), 40, 200);
  button.show();
  QVERIFY(QTest::qWaitForWindowExposed(&button));
  widget_test::movePointerAway(&button);
  const QPoint at(20, 20);
  const QRgb fill = widget_test::paint(&button).pixel(at);

  QTest::mousePress(&button, Qt::LeftButton, {}, at);
  QCOMPARE(button.activeRipples(), 1);
  QTest::qWait(60);
  QVERIFY2(!near(widget_test::paint(&button).pixel(at), fill, 3), "no ink under the pointer while pressed");

  QTest::mouseRelease(&button, Qt::LeftButton, {}, at);
  QTRY_COMPARE_WITH_TIMEOUT(button.activeRipples(), 0, 2000);
  widget_test::movePointerAway(&button);
  QTRY_VERIFY_WITH_TIMEOUT(near(widget_test::paint(&button).pixel(at), fill, 1), 2000);
}

void RippleButtonTest::tapMayRemoveTheButton() {
  auto window = std::make_unique<QWidget>();
  QPointer<DefaultRippleButton> button;
  button = new DefaultRippleButton([&button] { button->deleteLater(); }, label(QStringLiteral("上传日志")),
                                   40, 200, window.get());
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
  QTRY_VERIFY(button.isNull());
  QTest::qWait(500);  // the ink animations of the removed button must not run on
}

void RippleButtonTest::keyboardFocusStandsOut_data() {
  QTest::addColumn<QRgb>("fill");
  QTest::addColumn<bool>("isDefault");
  QTest::newRow("main action button") << QRgb(DefaultRippleButton::kFill) << true;
  QTest::newRow("send-code button") << QRgb(0xFF6B60E7) << false;
  QTest::newRow("send-code button counting (light grey)") << QRgb(0xFFD8D8D8) << false;
}

// The button that has the keyboard focus is seen at a glance: an outline at least as large as a one-pixel
// line around the button changes by a contrast of 3:1 or more. The focus that a click or the window's
// activation gives shows nothing.
void RippleButtonTest::keyboardFocusStandsOut() {
  QFETCH(QRgb, fill);
  QFETCH(bool, isDefault);
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* other = new QLineEdit(&window);
  layout->addWidget(other);
  QWidget* button = isDefault ? static_cast<QWidget*>(new DefaultRippleButton(
                                    [] {}, label(QStringLiteral("登录")), 41, 220, &window))
                              : new RippleButton([] {}, label(QStringLiteral("发送验证码")), 27, 77,
                                                 BorderRadius::all(13.5), QColor::fromRgba(fill), &window);
  layout->addWidget(button);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  widget_test::movePointerAway(button);
  const QColor page = QColor::fromRgba(0xFF182241);
  const QImage unfocused = widget_test::onBackground(widget_test::paint(button), page);
  const int outline = 2 * (button->width() + button->height());

  button->setFocus(Qt::OtherFocusReason);
  QTest::qWait(150);
  QCOMPARE(
      widget_test::pixelsStandingOut(unfocused, widget_test::onBackground(widget_test::paint(button), page)),
      0);

  other->setFocus(Qt::TabFocusReason);
  button->setFocus(Qt::TabFocusReason);
  QVERIFY(button->hasFocus());
  // The focus look fades in over 50 ms.
  int standingOut = 0;
  QTRY_VERIFY2_WITH_TIMEOUT(
      (standingOut = widget_test::pixelsStandingOut(
           unfocused, widget_test::onBackground(widget_test::paint(button), page))) >= outline,
      qPrintable(QStringLiteral("%1 of %2").arg(standingOut).arg(outline)), 2000);
  // It goes with the focus.
  other->setFocus(Qt::TabFocusReason);
  QTRY_COMPARE_WITH_TIMEOUT(
      widget_test::pixelsStandingOut(unfocused, widget_test::onBackground(widget_test::paint(button), page)),
      0, 1000);
}

void RippleButtonTest::screenshots() {
  // Pictures to look at, not a check: the other cases test what they show.
  if (!widget_test::shotsWanted()) QSKIP("screenshots only; set ZARVO_SHOT_DIR to take them");
  QWidget window;
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(0xFF182241));
  window.setPalette(palette);
  auto* layout = new QHBoxLayout(&window);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(16);
  auto* send = new RippleButton([] {}, label(QStringLiteral("发送验证码")), 27, 77, BorderRadius::all(13.5),
                                QColor::fromRgba(0xFF6B60E7));
  auto* counting = new RippleButton([] {}, label(QStringLiteral("59")), 27, 77, BorderRadius::all(13.5),
                                    QColor::fromRgba(0xFFD8D8D8));
  auto* submitLabel = label(QStringLiteral("登录"));
  submitLabel->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
  auto* submit = new DefaultRippleButton([] {}, submitLabel, 41, 220);
  for (QWidget* w :
       {static_cast<QWidget*>(send), static_cast<QWidget*>(counting), static_cast<QWidget*>(submit)}) {
    layout->addWidget(w, 0, Qt::AlignVCenter);
  }
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  widget_test::saveShot(&window, QStringLiteral("ripple_buttons"));
  QTest::mousePress(submit, Qt::LeftButton, {}, QPoint(60, 20));
  QTest::qWait(250);
  widget_test::saveShot(&window, QStringLiteral("ripple_buttons_pressed"));
  QTest::mouseRelease(submit, Qt::LeftButton, {}, QPoint(60, 20));
}

QTEST_MAIN(RippleButtonTest)
#include "ripple_button_test.moc"
