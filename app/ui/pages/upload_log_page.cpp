#include "ui/pages/upload_log_page.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/utils/app_paths.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/logger_util.h"
#include "core/utils/platform.h"
#include "core/utils/sp_util.h"
#include "core/utils/toast_utils.h"
#include "ui/toolkit/theme.h"
#include "ui/widget/ripple_button.h"

namespace {

const QString kUploadFailed = QStringLiteral("上传失败");

QLabel* textLabel(const QString& text, const QString& color, int pixelSize, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(
      QStringLiteral("color:%1;font-size:%2px;background:transparent;").arg(color).arg(pixelSize));
  return label;
}

// The page's icon (code point 0xE0A5 of the toolkit's icon font): a sheet with lines of text, painted
// in its box of `size` by `size`.
class LogIcon : public QWidget {
 public:
  static constexpr char32_t codePoint = 0xE0A5;

  LogIcon(int size, QColor color, QWidget* parent) : QWidget(parent), _color(color) {
    setObjectName(QStringLiteral("logIcon"));
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid like the font's glyphs.
    const qreal u = width() / 24.0;
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRoundedRect(QRectF(3 * u, 3 * u, 18 * u, 18 * u), 2 * u, 2 * u);
    path.addRect(QRectF(7 * u, 7 * u, 10 * u, 2 * u));
    path.addRect(QRectF(7 * u, 11 * u, 10 * u, 2 * u));
    path.addRect(QRectF(7 * u, 15 * u, 7 * u, 2 * u));
    p.fillPath(path, _color);
  }

 private:
  QColor _color;
};

// One upload at a time, across page instances (an upload runs on when its page goes).
bool uploading = false;

// Every upload ends here once: the overlay goes, the one toast shows, the next tap may start again.
void endUpload(const LogSnapshot& snapshot, const QString& toast) {
  LoggerUtil::instance().dropSnapshot(snapshot);
  uploading = false;
  LoadingOverlay::dismiss();
  if (!toast.isEmpty()) ToastUtils::showToast(toast);
}

// Reports the uploaded file to the service; runs inside a runner call, under the page's overlay. Once
// reported, the uploaded part leaves the day's file, and only then the upload counts as done.
void reportUpload(const UploadFileEntity& uploaded, const QString& filePath, const LogSnapshot& snapshot) {
  HttpUtils().request(
      [uploaded, filePath, snapshot](HttpUtils::Call call) {
        const engine::DeviceInfo device = Platform::deviceInfo();
        ReqUploadLogEntity req;
        req.log_file_path = uploaded.file_url;
        req.ostype_id = 4;
        req.os_version = device.model + QLatin1Char(' ') + QString::number(device.majorOsVersion);
        req.app_version = Platform::packageInfo().version;
        if (const auto user = SpUtil::instance().getUserInfo()) req.userid = user->userId;
        ApiService().uploadClientLog(
            req, call.then([filePath, snapshot](std::optional<Json>) {
              LoggerUtil::instance().removeSnapshotPart(filePath, snapshot, [snapshot](bool removed) {
                endUpload(snapshot, removed ? QStringLiteral("上传日志成功") : kUploadFailed);
              });
            }),
            // For an expired token the runner opens the login page without calling back, so the upload
            // ends here, without a toast; any other failure reaches the runner's error callback below.
            [call, snapshot](const ApiException& error) {
              endUpload(snapshot, QString());
              call.fail(error);
            });
      },
      [](const ApiException&) { ToastUtils::showToast(kUploadFailed); },
      /*showLoading=*/false);
}

// Sends the snapshot's copy, which holds the file as the upload began: lines the logger appends meanwhile
// are neither sent nor lost.
void sendSnapshot(const QString& filePath, const QString& fileName, const LogSnapshot& snapshot) {
  LoadingOverlay::show(QString(), /*clearMask=*/false);
  if (snapshot.copy < 0) return endUpload(snapshot, kUploadFailed);
  ApiService().uploadFile(
      snapshot.copyPath(), fileName,
      [filePath, snapshot](std::optional<UploadFileEntity> uploaded) {
        if (!uploaded) return endUpload(snapshot, kUploadFailed);
        reportUpload(*uploaded, filePath, snapshot);
      },
      [snapshot](const ApiException&) { endUpload(snapshot, kUploadFailed); });
}

}  // namespace

UploadLogPage::UploadLogPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("UploadLogPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* title = textLabel(QStringLiteral("上传日志"), QStringLiteral("white"), 16, this);
  title->setObjectName(QStringLiteral("uploadTitle"));
  // Margins come from the layout: a style sheet resets a label's own contents margins.
  column->addSpacing(40);
  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(20, 0, 0, 0);
  titleRow->addWidget(title, 0, Qt::AlignLeft);
  column->addLayout(titleRow);
  column->addSpacing(100);

  column->addWidget(new LogIcon(100, Theme::argb(0xFF999999), this), 0, Qt::AlignHCenter | Qt::AlignTop);
  column->addSpacing(50);

  _hint = textLabel(hint, QStringLiteral("#666666"), 12, this);
  _hint->setObjectName(QStringLiteral("uploadHint"));
  _hint->setWordWrap(true);
  auto* hintRow = new QHBoxLayout;
  hintRow->setContentsMargins(28, 0, 28, 0);
  hintRow->addWidget(_hint);
  column->addLayout(hintRow);
  column->addSpacing(40);

  auto* buttonText = textLabel(QStringLiteral("上传日志"), QStringLiteral("white"), 16, nullptr);
  auto* button = new DefaultRippleButton([] { _uploadLog(); }, buttonText, 40, qInf(), this);
  button->setObjectName(QStringLiteral("uploadButton"));
  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(27, 0, 27, 0);
  buttonRow->addWidget(button);
  column->addLayout(buttonRow);
  column->addStretch(1);
}

void UploadLogPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A hint that fits on one line is centred like the icon; a wrapped one reads from the left.
  _hint->ensurePolished();
  const int room = width() - 2 * 28;
  const bool oneLine = _hint->fontMetrics().horizontalAdvance(hint) <= room;
  _hint->setAlignment(oneLine ? Qt::AlignHCenter : Qt::AlignLeft);
}

QString UploadLogPage::logFilePath(const QDate& date) {
  return AppPaths::logDir(Platform::applicationSupportDirectory()) + QLatin1Char('/') +
         MyLogOutput::fileName(date, QStringLiteral(".txt"));
}

void UploadLogPage::_uploadLog() {
  const QString path = logFilePath(QDate::currentDate());
  uploadFile(path, QFileInfo(path).fileName());
}

void UploadLogPage::uploadFile(const QString& filePath, const QString& fileName) {
  // The overlay has no mask: a tap while an upload runs would start a second one.
  if (uploading) return;
  uploading = true;
  LoggerUtil::instance().takeSnapshot(filePath, [filePath, fileName](const LogSnapshot& snapshot) {
    if (!snapshot.exists) {
      uploading = false;
      return ToastUtils::showToast(QStringLiteral("没有日志文件"));
    }
    sendSnapshot(filePath, fileName, snapshot);
  });
}
