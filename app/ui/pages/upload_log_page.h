#pragma once
#include <QDate>
#include <QString>
#include <QWidget>

class QLabel;

// The log-upload tab ("诊断"): sends today's log file to the service's log-upload service, reports the
// upload with the computer's and the app's versions, then removes what was sent from the file (lines
// logged during the upload stay). Keeps no state; the main frame builds it anew each visit, and an upload
// that has started runs on when the page goes. One upload at a time: a tap during an upload does nothing.
class UploadLogPage : public QWidget {
  Q_OBJECT
 public:
  static inline const QString hint =
      QStringLiteral("使用Zarvo加速器中如发生功能异常或闪退等问题，请上传日志帮助我们更好地定位和解决问题。");

  explicit UploadLogPage(QWidget* parent = nullptr);

  // Today's log file: "<application support>/.qopmr_zarvo/log/<year>-<month>-<day>.txt".
  static QString logFilePath(const QDate& date);
  // A tap on "上传日志": today's file, or the toast "没有日志文件" when there is none.
  static void _uploadLog();
  // Uploads the file as it is now under `fileName`, reports it, then removes the uploaded part from it;
  // every outcome ends with one toast ("没有日志文件" when there is no file). Nothing while an upload runs.
  static void uploadFile(const QString& filePath, const QString& fileName);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* _hint = nullptr;
};
