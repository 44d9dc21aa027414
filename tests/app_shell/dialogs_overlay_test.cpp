#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "core/utils/loading_overlay.h"
#include "core/utils/toast_utils.h"
#include "ui/toolkit/dialogs.h"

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

TEST(LoadingOverlay, OutlivesItsHostWindow) {
  auto* host = new QWidget;
  host->resize(300, 200);
  LoadingOverlay::install(host);
  delete host;  // the overlay goes with its host
  LoadingOverlay::show(QStringLiteral("加载中..."));
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::Loading);
  LoadingOverlay::dismiss();
}
