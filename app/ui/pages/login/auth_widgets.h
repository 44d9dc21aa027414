#pragma once
// Pieces shared by the login, password-reset, password-change and area-code pages: the top bar with the
// back button, rounded input boxes with borderless fields, the painted tabs, the send-code button and
// small tappable labels.
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <any>
#include <functional>

#include "core/api/api_exception.h"
#include "core/utils/count_down_utils.h"
#include "core/utils/toast_utils.h"

class QHBoxLayout;
class QVBoxLayout;
class RippleButton;

namespace AuthStyle {
inline constexpr QRgb kBackground = 0xFF182241;
inline constexpr QRgb kTitle = 0xFF8FA0DE;
inline constexpr QRgb kHint = 0xFF91A1DC;
inline constexpr QRgb kDivider = 0xFF41518C;
inline constexpr QRgb kGradientStart = 0xFF7B54FB;
inline constexpr QRgb kGradientEnd = 0xFF4359FF;
inline constexpr int kInset = 27;
}  // namespace AuthStyle

// A label that calls `onTap` on a click inside it.
class AuthTapLabel : public QLabel {
  Q_OBJECT
 public:
  AuthTapLabel(const QString& text, std::function<void()> onTap, QWidget* parent = nullptr);
  void setOnTap(std::function<void()> onTap) { _onTap = std::move(onTap); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> _onTap;
};

// A label with a text colour and pixel size, transparent background.
QLabel* authLabel(const QString& text, int pixelSize, QRgb color, QWidget* parent = nullptr,
                  bool bold = false);
void styleAuthLabel(QLabel* label, int pixelSize, QRgb color, bool bold = false);

// The back button: the back image in a transparent box 55 high, padded 15 left and 10 right. A tap
// closes the page without a result.
class AuthBackButton : public QWidget {
  Q_OBJECT
 public:
  explicit AuthBackButton(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Top bar 55 high: back button and title (16, 0xFF8FA0DE). Further widgets may be added to `row()`.
class AuthTopBar : public QWidget {
  Q_OBJECT
 public:
  explicit AuthTopBar(const QString& title, QWidget* parent = nullptr);
  QHBoxLayout* row() const { return _row; }
  QLabel* title() const { return _title; }

 private:
  QHBoxLayout* _row;
  QLabel* _title;
};

// A filled rounded box of fixed height whose row holds the fields. The whole box belongs to its field:
// a press on the box around it (margins, gaps, above and below the line) focuses the field and places
// its cursor as a press at the same height as the text would; presses on the box's other controls (the
// dialling-code selector, the send button) stay theirs.
class AuthInputBox : public QWidget {
  Q_OBJECT
 public:
  AuthInputBox(int height, QRgb fill, qreal radius, QWidget* parent = nullptr);
  QHBoxLayout* row() const { return _row; }
  // The field that a press on the box goes to: its visible text field (null when it shows none).
  QLineEdit* field() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Sends `event` on to the field, at its horizontal place, on the field's middle line.
  void forwardToField(QMouseEvent* event);

  QRgb _fill;
  qreal _radius;
  QHBoxLayout* _row;
  QPointer<QLineEdit> _pressedField;  // the field that took this box's press, until the release
};

// A borderless one-line field on a transparent background: white text, hint in 0xFF91A1DC (or `hintColor`),
// obscured with "•" when asked.
QLineEdit* authField(const QString& hint, int pixelSize, bool obscured, QWidget* parent = nullptr,
                     QRgb textColor = 0xFFFFFFFF, QRgb hintColor = AuthStyle::kHint);

// Enter (Return or the keypad's Enter) in `control` (a field, or another control of the form that takes the
// keyboard, such as the agreement tick) does what a tap on the form's button does: `submit`, unless a loading
// overlay holds the page, as it holds the button.
void submitOnEnter(QWidget* control, std::function<void()> submit);

// The agreement tick: the ticked or unticked image, 14 by 14, centred in a box with room around it for the
// ring that shows the keyboard focus. A click toggles it without taking the focus; the Tab key reaches it
// and Space then toggles it, as it does a check box.
class AuthTick : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kImageSize = 14;
  static constexpr int kRingRoom = 3;  // on each side of the image
  explicit AuthTick(std::function<void()> onToggle, QWidget* parent = nullptr);
  void setTicked(bool ticked);
  bool ticked() const { return _ticked; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  std::function<void()> _onToggle;
  bool _ticked = false;
};

// A horizontal line 1 high.
QWidget* authDivider(QRgb color, QWidget* parent = nullptr);

// One tab of a two-tab row: its label centred, a gradient bar under the label while selected.
class AuthTab : public QWidget {
  Q_OBJECT
 public:
  struct Style {
    int fontPx = 16;
    int barWidth = 27;
    bool horizontalGradient = false;  // false: top to bottom
  };
  AuthTab(Style style, std::function<void()> onTap, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return _text; }
  void setSelected(bool selected);
  bool selected() const { return _selected; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Style _style;
  std::function<void()> _onTap;
  QString _text;
  bool _selected = false;
};

// The verification-code button, 77 by 27 with corners of 13.5: "发送验证码" on 0xFF6B60E7 while the
// countdown is idle (60), otherwise the seconds on 0xFFD8D8D8; label 12, white.
class SendCodeButton : public QWidget {
  Q_OBJECT
 public:
  static const QString idleText;  // "发送验证码"
  explicit SendCodeButton(std::function<void()> onTap, QWidget* parent = nullptr);
  void setCountDown(int countDown);
  QString text() const;
  RippleButton* button() const { return _button; }

 private:
  RippleButton* _button;
  QLabel* _label;
};

// The main action button: DefaultRippleButton over the whole row width, label 16 white.
QWidget* authActionButton(const QString& text, int height, std::function<void()> onTap,
                          QLabel** label = nullptr, QWidget* parent = nullptr);

// The dialling-code selector: the code, then a down arrow (painted 15 in 0xFF5952A3, or the image
// "assets/images/ic_arrow_down.png"). A tap calls `onTap`.
class AreaCodeSelector : public QWidget {
  Q_OBJECT
 public:
  enum class Arrow { Painted, Image };
  AreaCodeSelector(int fontPx, Arrow arrow, std::function<void()> onTap, QWidget* parent = nullptr);
  void setCode(const QString& code);
  QString code() const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QLabel* _label;
  std::function<void()> _onTap;
};

// Opens the area-code picker above the page that holds `from`; `onPicked` receives the chosen code when
// the picker answers with one.
void pickAreaCode(QWidget* from, std::function<void(const QString&)> onPicked);

// Closes the page that holds `widget` (pops its route) with `result`.
void popAuthPage(QWidget* widget, const std::any& result = {});

// A row of a page's column holding `child`, inset kInset from both edges.
QHBoxLayout* authInsetRow(QWidget* child);

// Gives `page` (which has its object name) the dark background and a column without margins or spacing
// that starts with the top bar titled `title`; returns the column.
QVBoxLayout* authPageColumn(QWidget* page, const QString& title);

// Puts a field (named `objectName`) across `box` and the box, inset, at the end of `column`.
QLineEdit* addAuthField(QVBoxLayout* column, AuthInputBox* box, const QString& hint, int pixelSize,
                        bool obscured, const QString& objectName);

// Fills `box` with the verification-code field ("codeField", digits) and a SendCodeButton that calls
// `onSend`; the row is padded 12 left and `rightPadding` right.
QLineEdit* authCodeField(AuthInputBox* box, int pixelSize, int rightPadding, std::function<void()> onSend,
                         SendCodeButton** sendButton);

// The send-code tap of a page whose view model `vm` it owns: nothing while the countdown runs (started
// here or on another page, whose first tick may not have reached this one yet), a notice for an empty
// account, else the request; a success starts the countdown and shows 59 at once, as the first tick comes
// a second later. Nothing runs once `page` is gone.
template <class VM>
void sendAuthCode(QWidget* page, VM* vm, const QString& account, const QString& missingAccountText) {
  if (vm->countDown() != 60 || CountDownUtils::instance().running()) return;
  if (account.isEmpty()) return ToastUtils::showToast(missingAccountText);
  QPointer<QWidget> self(page);
  vm->sendCode(
      account,
      [self, vm] {
        if (!self) return;
        vm->startCountDown();
        ToastUtils::showToast(QStringLiteral("发送成功"));
        vm->setCountDown(59);
      },
      [](const ApiException& error) { ToastUtils::showToast(error.message); });
}
