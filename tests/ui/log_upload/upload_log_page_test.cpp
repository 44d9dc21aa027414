// The log-upload page against the fake service: today's file is uploaded, reported and emptied.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <csignal>

#include "core/common/event_bus.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/logger_util.h"
#include "ui/home/home_test_support.h"
#include "ui/pages/upload_log_page.h"
#include "ui/version/platform_fakes.h"
#include "ui/widget/ripple_button.h"

using namespace home_test;

namespace {

const QString kUpload = QStringLiteral("/api/upload");
const QString kReport = QStringLiteral("/api/upload_client_log");

class UploadLogPageTest : public FakeServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeServiceTest::SetUp());
    LoadingOverlay::setNoticeDuration(60000);  // toasts stay until the next one
    LoadingOverlay::dismiss();
    BaseInfoEntity base;
    base.uploadLogUrl = fake.baseUrl();
    SpUtil::instance().setBaseInfo(base);
    UserInfoEntity user;
    user.userId = 42;
    user.userName = QStringLiteral("alice@example.com");
    SpUtil::instance().setUserInfo(user);
    device.info = {QStringLiteral("guid"), QStringLiteral("TestBook"), 14};
    package.info.version = QStringLiteral("1.2.3");

    path = UploadLogPage::logFilePath(QDate::currentDate());
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Lines the start logged (a start without a credential store logs one) are written before the day's
    // file is set, not added to it afterwards.
    LoggerUtil::instance().flush();
    writeLog("line one\nline two\n");
    page = std::make_unique<UploadLogPage>();
    page->resize(622, 580);
    page->show();
  }

  void writeLog(const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
  }
  QByteArray logContent() const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  void tapUpload() {
    auto* button = page->findChild<DefaultRippleButton*>(QStringLiteral("uploadButton"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  }
  // Waits for the toast that ends an upload.
  void expectToast(const QString& text) {
    EXPECT_TRUE(
        QTest::qWaitFor([] { return LoadingOverlay::currentKind() == LoadingOverlay::Kind::Toast; }, 15000));
    EXPECT_EQ(LoadingOverlay::currentText(), text);
  }

  page_test::FixedDeviceInfo device;
  page_test::FixedPackageInfo package;
  page_test::Published publishedDevice{engine::plugin_keys::kDeviceInfo, &device};
  page_test::Published publishedPackage{engine::plugin_keys::kPackageInfo, &package};
  QString path;
  std::unique_ptr<UploadLogPage> page;
};

TEST_F(UploadLogPageTest, UploadsReportsAndEmptiesTodaysFile) {
  const QString name = QStringLiteral("%1-%2-%3.txt")
                           .arg(QDate::currentDate().year())
                           .arg(QDate::currentDate().month())
                           .arg(QDate::currentDate().day());
  ASSERT_EQ(QFileInfo(path).fileName(), name);
  fake.failNext(kUpload, FakeReply::stall(std::chrono::milliseconds(300)));

  tapUpload();
  // The overlay, without text, stays up while the file travels.
  ASSERT_TRUE(
      QTest::qWaitFor([] { return LoadingOverlay::currentKind() == LoadingOverlay::Kind::Loading; }, 5000));
  EXPECT_EQ(LoadingOverlay::currentText(), QString());
  expectToast(QStringLiteral("上传日志成功"));

  ASSERT_EQ(fake.requestsTo(kUpload).size(), 1);
  const RecordedRequest upload = fake.requestsTo(kUpload).first();
  ASSERT_EQ(upload.files.size(), 1);
  EXPECT_EQ(upload.files.first().name, QStringLiteral("file"));
  EXPECT_EQ(upload.files.first().fileName, name);
  EXPECT_EQ(upload.files.first().content, "line one\nline two\n");
  ASSERT_EQ(fake.requestsTo(kReport).size(), 1);
  const Json report = fake.requestsTo(kReport).first().json();
  EXPECT_EQ(report, (Json{{"log_file_path", fake.fixtureData(kUpload)["file_url"]},
                          {"ostype_id", 4},
                          {"os_version", "TestBook 14"},
                          {"app_version", "1.2.3"},
                          {"userid", 42}}));
  // The file stays, empty.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(path).exists() && QFileInfo(path).size() == 0; }, 5000));

  // A second upload right away sends the empty file.
  LoadingOverlay::dismiss();
  tapUpload();
  expectToast(QStringLiteral("上传日志成功"));
  ASSERT_EQ(fake.requestsTo(kUpload).size(), 2);
  EXPECT_EQ(fake.requestsTo(kUpload).last().files.first().content, QByteArray());
}

// Only what was uploaded leaves the file: a line the logger writes while the upload stalls stays, and
// the success shows once that file work is done. A tap during the upload starts nothing.
TEST_F(UploadLogPageTest, LinesLoggedDuringTheUploadStay) {
  fake.failNext(kUpload, FakeReply::stall(std::chrono::milliseconds(1500)));
  tapUpload();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requestsTo(kUpload).size() == 1; }, 10000));
  LoggerUtil::instance().e(QStringLiteral("logged during the upload"));
  LoggerUtil::instance().flush();
  tapUpload();
  expectToast(QStringLiteral("上传日志成功"));
  const QByteArray left = logContent();  // as the toast shows, not later
  EXPECT_FALSE(left.contains("line one")) << left.toStdString();
  EXPECT_TRUE(left.contains("zarvo_desktop: logged during the upload")) << left.toStdString();
  EXPECT_EQ(fake.requestsTo(kUpload).size(), 1);
  EXPECT_EQ(fake.requestsTo(kUpload).first().files.first().content, "line one\nline two\n");

  // The next upload sends what was kept.
  LoadingOverlay::dismiss();
  tapUpload();
  expectToast(QStringLiteral("上传日志成功"));
  ASSERT_EQ(fake.requestsTo(kUpload).size(), 2);
  EXPECT_EQ(fake.requestsTo(kUpload).last().files.first().content, left);
}

// The uploaded part cannot be removed (the file's place taken by a folder meanwhile): "上传失败".
TEST_F(UploadLogPageTest, FileWorkFailingAfterTheReportShowsFailure) {
  fake.failNext(kUpload, FakeReply::stall(std::chrono::milliseconds(1000)));
  tapUpload();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requestsTo(kUpload).size() == 1; }, 10000));
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QDir().mkpath(path));
  expectToast(QStringLiteral("上传失败"));
  EXPECT_EQ(fake.requestsTo(kReport).size(), 1);
  QDir(path).removeRecursively();
}

// The program killed during an upload leaves no copy of the log behind, anywhere, and the day's file as
// it was. The temporary folder is one of this test's own, so other programs' files do not count.
TEST_F(UploadLogPageTest, KilledDuringTheUploadLeavesNoCopy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const QString temp = QDir::homePath() + QStringLiteral("/tmp");
  QDir(temp).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(temp));
  struct TempFolder {
    const std::optional<QByteArray> old =
        qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
    ~TempFolder() { old ? qputenv("TMPDIR", *old) : qunsetenv("TMPDIR"); }
  } restore;
  qputenv("TMPDIR", QFile::encodeName(temp));
  ASSERT_EQ(QDir::tempPath(), temp);
  const QString data = QFileInfo(path).absolutePath() + QStringLiteral("/..");
  auto files = [](const QString& folder) {
    QStringList out;
    for (QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
      out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
  };
  const QStringList dataBefore = files(data);

  struct Case {
    const char* moment;
    QString stalled;  // the request the kill comes during
  };
  for (const Case& c : {Case{"while the file travels", kUpload}, Case{"while the report travels", kReport}}) {
    SCOPED_TRACE(c.moment);
    auto killDuringTheUpload = [&] {
      fake.setReply(c.stalled, FakeReply::stall(std::chrono::seconds(60)));
      tapUpload();
      if (!QTest::qWaitFor([&] { return !fake.requestsTo(c.stalled).isEmpty(); }, 30000)) std::_Exit(1);
      ::kill(::getpid(), SIGKILL);
    };
    EXPECT_EXIT(killDuringTheUpload(), ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(files(temp), QStringList());
    EXPECT_EQ(files(data), dataBefore);
    EXPECT_EQ(logContent(), "line one\nline two\n");
  }
}

TEST_F(UploadLogPageTest, WithoutUserReportsNullAndGoesOnWhenThePageGoes) {
  SpUtil::instance().removeUserInfo();
  tapUpload();
  // Leaving the page does not stop an upload that has started.
  page.reset();
  expectToast(QStringLiteral("上传日志成功"));
  ASSERT_EQ(fake.requestsTo(kReport).size(), 1);
  EXPECT_TRUE(fake.requestsTo(kReport).first().json()["userid"].is_null());
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(path).size() == 0; }, 5000));
}

TEST_F(UploadLogPageTest, NoLogFileToday) {
  QFile::remove(path);
  tapUpload();
  expectToast(QStringLiteral("没有日志文件"));
  QTest::qWait(100);
  EXPECT_EQ(fake.requestCount(), 0);
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(UploadLogPageTest, FailuresEndWithOneToastAndKeepTheFile) {
  struct Case {
    const char* name;
    std::function<void(FakeService&)> arrange;
    int reports;  // upload reports expected to reach the service
  };
  const Case cases[] = {
      {"upload refused", [](FakeService& f) { f.setReply(kUpload, FakeReply::withStatus(500)); }, 0},
      {"upload answer without data",
       [](FakeService& f) { f.setReply(kUpload, FakeReply::envelope(nullptr)); }, 0},
      {"upload service error", [](FakeService& f) { f.setReply(kUpload, FakeReply::serviceError(3, "bad")); },
       0},
      {"report service error",
       [](FakeService& f) { f.setReply(kReport, FakeReply::serviceError(3, QStringLiteral("服务繁忙"))); },
       1},
      {"report connection dropped", [](FakeService& f) { f.setReply(kReport, FakeReply::drop()); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.resetReplies();
    fake.clearRequests();
    LoadingOverlay::dismiss();
    c.arrange(fake);

    tapUpload();
    expectToast(QStringLiteral("上传失败"));
    EXPECT_EQ(fake.requestsTo(kUpload).size(), 1);
    EXPECT_GE(fake.requestsTo(kReport).size(), c.reports);  // Qt may resend a dropped request once
    if (c.reports == 0) {
      EXPECT_EQ(fake.requestsTo(kReport).size(), 0);
    }
    QTest::qWait(100);
    EXPECT_EQ(logContent(), "line one\nline two\n");
  }
}

TEST_F(UploadLogPageTest, ExpiredTokenOnReportOpensLoginWithoutOverlay) {
  int loginAsked = 0;
  const auto listener = eventBus.on(Events::goLoginPage, [&](const std::any&) { ++loginAsked; });
  fake.setReply(kReport, FakeReply::serviceError(5, QStringLiteral("登录过期")));
  tapUpload();
  EXPECT_TRUE(QTest::qWaitFor([&] { return loginAsked == 1; }, 15000));
  eventBus.off(Events::goLoginPage, listener);
  EXPECT_EQ(LoadingOverlay::currentKind(), LoadingOverlay::Kind::None);
  EXPECT_EQ(logContent(), "line one\nline two\n");
}

TEST_F(UploadLogPageTest, NoUploadAddressFails) {
  SpUtil::instance().setBaseInfo(BaseInfoEntity{});
  tapUpload();
  expectToast(QStringLiteral("上传失败"));
  EXPECT_EQ(fake.requestCount(), 0);
  EXPECT_EQ(logContent(), "line one\nline two\n");
}

TEST_F(UploadLogPageTest, Layout) {
  auto* title = page->findChild<QLabel*>(QStringLiteral("uploadTitle"));
  auto* icon = page->findChild<QWidget*>(QStringLiteral("logIcon"));
  auto* hint = page->findChild<QLabel*>(QStringLiteral("uploadHint"));
  auto* button = page->findChild<DefaultRippleButton*>(QStringLiteral("uploadButton"));
  ASSERT_TRUE(title && icon && hint && button);
  QCoreApplication::processEvents();
  EXPECT_EQ(title->text(), QStringLiteral("上传日志"));
  EXPECT_EQ(title->geometry().topLeft(), QPoint(20, 40));
  EXPECT_EQ(icon->size(), QSize(100, 100));
  EXPECT_EQ(icon->geometry().top(), title->geometry().bottom() + 1 + 100);
  EXPECT_EQ(icon->geometry().center().x(), page->rect().center().x());
  EXPECT_EQ(hint->geometry().top(), icon->geometry().bottom() + 1 + 50);
  EXPECT_EQ(hint->geometry().left(), 28);
  EXPECT_EQ(hint->geometry().width(), page->width() - 56);
  EXPECT_EQ(hint->text(), UploadLogPage::hint);
  EXPECT_EQ(button->geometry(), QRect(27, hint->geometry().bottom() + 1 + 40, page->width() - 54, 40));
  // A picture on the frame's page colour, to look at.
  QPixmap shot(page->size());
  shot.fill(QColor::fromRgba(0xFF182241));
  page->render(&shot, {}, {}, QWidget::DrawChildren);
  test_support::saveShot(shot, QStringLiteral("upload_log_page"));
}

}  // namespace
