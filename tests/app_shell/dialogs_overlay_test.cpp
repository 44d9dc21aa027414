#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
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

namespace {
// The ink of white text on black: the sum of the pixels' grey levels.
qint64 inkOf(const QImage& image) {
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  qint64 sum = 0;
  for (int y = 0; y < grey.height(); ++y) {
    const uchar* line = grey.constScanLine(y);
    for (int x = 0; x < grey.width(); ++x) sum += line[x];
  }
  return sum;
}

// The ink of the whole text drawn in `font` on one line, nothing cut.
qint64 inkOfWholeText(const QString& text, const QFont& font) {
  const QFontMetrics fm(font);
  QImage image(fm.horizontalAdvance(text) + 40, fm.height() + 20, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QPoint(20, 10 + fm.ascent()), text);
  p.end();
  return inkOf(image);
}

// The ink the label leaves when it paints itself on black.
qint64 inkOfLabel(QLabel* label) {
  QImage image(label->size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  label->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return inkOf(image);
}
}  // namespace

// A toast or a status text reads on one line when the line fits the box's text width (320); only a longer
// text wraps, and then at that width: at words, and a run without spaces wider than the box (an error
// number, an address) anywhere inside it. Every character is shown. Measured in the program's own font.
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
  const QString errorNumber =
      QStringLiteral("a2c7e1b4f09d4c3e8b5a6d7f1e2c3b4a5d6e7f8091a2b3c4d5e6f708192a3b4");
  const QString address = QStringLiteral(
      "https://upload.example.com/log/zarvo_desktop_a2c7e1b4f09d4c3e8b5a6d7f1e2c3b4a5d6e7f8091.log");
  enum class Wrap { none, atWords, anywhere };
  struct Case {
    const char* what;
    std::function<void(const QString&)> show;
    QString text;
    Wrap wrap;
  };
  const auto toast = [](const QString& t) { LoadingOverlay::showToast(t); };
  const auto loading = [](const QString& t) { LoadingOverlay::show(t); };
  const Case cases[] = {
      {"toast", toast, QStringLiteral("加速后才能选择线路"), Wrap::none},
      {"toast", toast, QStringLiteral("原密码不正确"), Wrap::none},
      {"toast", toast, QStringLiteral("没有日志文件"), Wrap::none},
      {"toast", toast, QStringLiteral("上传日志成功"), Wrap::none},
      {"toast", toast, QStringLiteral("请输入手机号"), Wrap::none},
      {"toast", toast, QStringLiteral("请阅读并同意服务条款和隐私协议"), Wrap::none},
      {"loading", loading, QStringLiteral("切换回国游戏模式"), Wrap::none},
      {"error", [](const QString& t) { LoadingOverlay::showError(t); }, QStringLiteral("未知错误"),
       Wrap::none},
      {"long toast", toast, longText, Wrap::atWords},
      {"long loading", loading, longText, Wrap::atWords},
      {"short after long", toast, QStringLiteral("加速后才能选择线路"), Wrap::none},
      {"error number", toast, errorNumber, Wrap::anywhere},
      {"address", toast, address, Wrap::anywhere},
      {"words and an error number", toast,
       QStringLiteral("Upload failed, error ") + errorNumber + QStringLiteral(" try again"), Wrap::anywhere},
      {"short after an error number", toast, QStringLiteral("没有日志文件"), Wrap::none},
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
    // The lines the text takes wrapped at words, at the label's width.
    const int needed = qRound(
        double(fm.boundingRect(QRect(0, 0, text.width(), 100000), Qt::AlignCenter | Qt::TextWordWrap, c.text)
                   .height()) /
        fm.lineSpacing());
    switch (c.wrap) {
      case Wrap::none:
        EXPECT_EQ(lines, 1);
        EXPECT_EQ(needed, 1);
        EXPECT_GE(text.width(), fm.horizontalAdvance(c.text));
        break;
      case Wrap::atWords:
        EXPECT_EQ(label->width(), 320);
        EXPECT_GE(lines, 2);
        EXPECT_EQ(lines, needed);
        break;
      case Wrap::anywhere: {
        EXPECT_EQ(label->width(), 320);
        // As many full lines as the text's length needs, and one more at most for a word moved on.
        const int least = (fm.horizontalAdvance(c.text) + text.width() - 1) / text.width();
        EXPECT_GE(lines, least);
        EXPECT_LE(lines, least + 1);
        break;
      }
    }
    // The box holds the label, and the label shows every character: it leaves the ink of the whole text
    // (within what anti-aliasing at other positions changes), not that of a part cut off or elided.
    EXPECT_TRUE(label->parentWidget()->rect().contains(label->geometry()));
    const double shown = double(inkOfLabel(label)) / double(inkOfWholeText(c.text, label->font()));
    EXPECT_NEAR(shown, 1.0, 0.02);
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
