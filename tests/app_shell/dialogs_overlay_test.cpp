#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "core/api/api_exception.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/toast_utils.h"
#include "support/screenshots.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/theme.h"

namespace {
QPushButton* buttonNamed(QWidget* root, const QString& objectName) {
  return root->findChild<QPushButton*>(objectName);
}
}  // namespace

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(600, 400);
    host.show();
    Dialogs::setHost(&host);
  }
  QWidget host;
};

TEST_F(DialogsTest, AlertAnswersWhichButtonClosedIt) {
  struct Case {
    const char* button;
    DialogResult expected;
  };
  for (const Case c : {Case{"alertOk", DialogResult::Ok}, Case{"alertCancel", DialogResult::Cancel}}) {
    std::optional<DialogResult> result;
    auto* d = Dialogs::showAlert({"标题", "内容", "确定", QStringLiteral("取消"), false},
                                 [&](DialogResult r) { result = r; });
    QTest::mouseClick(buttonNamed(d, c.button), Qt::LeftButton);
    EXPECT_EQ(result, c.expected) << c.button;
  }
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
}

// Alert options with only a title and a message; every other field keeps its default.
static AlertOptions withText(const QString& title, const QString& message) {
  AlertOptions options;
  options.title = title;
  options.message = message;
  return options;
}

TEST_F(DialogsTest, DefaultLabelsAndOkOnly) {
  auto* d = Dialogs::showAlert(withText("t", "m"));
  EXPECT_EQ(buttonNamed(d, "alertOk")->text(), "确定");
  EXPECT_EQ(buttonNamed(d, "alertCancel"), nullptr);
  d->close({});
}

TEST_F(DialogsTest, TapOutsideClosesOnlyDismissibleDialogs) {
  std::optional<DialogResult> result;
  auto* fixed =
      Dialogs::showAlert({"t", "m", "确定", std::nullopt, false}, [&](DialogResult r) { result = r; });
  QTest::mouseClick(fixed, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(Dialogs::openDialogs().size(), 1);
  fixed->close({});
  auto* loose = Dialogs::showAlert(withText("t", "m"), [&](DialogResult r) { result = r; });
  QTest::mouseClick(loose, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(result, DialogResult::Dismissed);
}

TEST_F(DialogsTest, ContentDialogAndBottomSheetCloseWithAResult) {
  auto* content = new QPushButton("pick");
  QString got;
  Dialogs::showBottomSheet(content, true, [&](const std::any& r) { got = std::any_cast<QString>(r); });
  QObject::connect(content, &QPushButton::clicked, [content] { Dialogs::close(content, QString("x")); });
  QTest::mouseClick(content, Qt::LeftButton);
  EXPECT_EQ(got, "x");
}

TEST(LoadingOverlay, ToastTakesTheLoadingPlaceAndEndsWithIt) {
  QWidget host;
  host.resize(400, 300);
  host.show();
  LoadingOverlay::install(&host);
  LoadingOverlay::setNoticeDuration(50);
  LoadingOverlay::show(QStringLiteral("加载中..."));
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
  EXPECT_TRUE(LoadingOverlay::blocksInput());
  ToastUtils::showToast(QString());  // empty: nothing changes
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
  ToastUtils::showToast(QStringLiteral("没有可用节点"));
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Toast);
  EXPECT_FALSE(LoadingOverlay::blocksInput());
  ASSERT_TRUE(
      QTest::qWaitFor([] { return LoadingOverlay::currentKind() == LoadingOverlay::Kind::None; }, 1000));
  LoadingOverlay::showError(QStringLiteral("未知错误"));
  EXPECT_EQ(LoadingOverlay::currentText(), "未知错误");
  LoadingOverlay::dismiss();
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
  LoadingOverlay::install(nullptr);
}

// A toast or a status text reads on one line when the line fits the box's text width (320); only a longer
// text wraps, and then at that width. Measured in the program's own font.
TEST(LoadingOverlay, TextsStayOnOneLineUntilTheyAreWiderThanTheBox) {
  const QFont appFont = QApplication::font();
  const QPalette appPalette = QApplication::palette();
  Theme::apply(qApp);
  // An overlay made under the program's font, as the program makes it (the old one goes with its host).
  {
    QWidget old;
    LoadingOverlay::install(&old);
  }
  QWidget host;
  host.resize(960, 640);
  host.show();
  LoadingOverlay::install(&host);
  LoadingOverlay::setNoticeDuration(2000);
  const QString longText = ApiMessages::connectionError(QStringLiteral("Connection refused"));
  struct Case {
    const char* what;
    std::function<void(const QString&)> show;
    QString text;
    bool fitsOneLine;
  };
  const auto toast = [](const QString& t) { LoadingOverlay::showToast(t); };
  const auto loading = [](const QString& t) { LoadingOverlay::show(t); };
  const Case cases[] = {
      {"toast", toast, QStringLiteral("加速后才能选择线路"), true},
      {"toast", toast, QStringLiteral("原密码不正确"), true},
      {"toast", toast, QStringLiteral("没有日志文件"), true},
      {"toast", toast, QStringLiteral("上传日志成功"), true},
      {"toast", toast, QStringLiteral("请输入手机号"), true},
      {"toast", toast, QStringLiteral("请阅读并同意服务条款和隐私协议"), true},
      {"loading", loading, QStringLiteral("切换回国游戏模式"), true},
      {"error", [](const QString& t) { LoadingOverlay::showError(t); }, QStringLiteral("未知错误"), true},
      {"long toast", toast, longText, false},
      {"long loading", loading, longText, false},
      {"short after long", toast, QStringLiteral("加速后才能选择线路"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.text.toStdString());
    c.show(c.text);
    auto* label = host.findChild<QLabel*>(QStringLiteral("overlayText"));
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisible());
    const QFontMetrics fm = label->fontMetrics();
    ASSERT_TRUE(label->font().family().contains(QStringLiteral("CJK")))
        << label->font().family().toStdString();
    const QRect text = label->contentsRect();
    const int lines = qRound(double(text.height()) / fm.lineSpacing());
    // The lines the text takes, laid out as the label draws it, at the label's width.
    const int needed = qRound(
        double(fm.boundingRect(QRect(0, 0, text.width(), 100000), Qt::AlignCenter | Qt::TextWordWrap, c.text)
                   .height()) /
        fm.lineSpacing());
    if (c.fitsOneLine) {
      EXPECT_EQ(lines, 1);
      EXPECT_EQ(needed, 1);
      EXPECT_GE(text.width(), fm.horizontalAdvance(c.text));
    } else {
      EXPECT_EQ(label->width(), 320);
      EXPECT_GE(lines, 2);
      EXPECT_EQ(lines, needed);
    }
    // The box holds the whole text.
    EXPECT_TRUE(label->parentWidget()->rect().contains(label->geometry()));
    test_support::saveShot(&host, QStringLiteral("overlay_%1").arg(&c - cases));
  }
  LoadingOverlay::dismiss();
  LoadingOverlay::install(nullptr);
  QApplication::setFont(appFont);
  QApplication::setPalette(appPalette);
}

TEST(LoadingOverlay, OutlivesItsHostWindow) {
  auto* host = new QWidget;
  host->resize(300, 200);
  LoadingOverlay::install(host);
  delete host;  // the overlay goes with its host
  LoadingOverlay::show(QStringLiteral("加载中..."));
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
  LoadingOverlay::dismiss();
}
