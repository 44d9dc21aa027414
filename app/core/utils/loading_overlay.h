#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QTimer;
class OverlayText;

// The window's single overlay: a loading indicator with an optional status text, an error notice, or a
// toast. Showing one replaces whatever is shown (a toast takes the loading indicator's place and ends with
// it). The loading indicator can carry a clear mask that takes every click; notices and toasts let clicks
// through. Without an installed host widget the overlay only keeps its state, which tests read.
class LoadingOverlay : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { None, Loading, Error, Toast };

  // Places the overlay above everything inside `host` (the application shell); called once by MyApp.
  static void install(QWidget* host);

  static void show(const QString& status = {}, bool clearMask = true);
  static void showError(const QString& text);
  static void showToast(const QString& text);
  static void dismiss();

  static Kind currentKind();
  static QString currentText();
  static bool blocksInput();

  // How long notices and toasts stay; tests shorten it.
  static void setNoticeDuration(int ms);
  static int noticeDuration();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  explicit LoadingOverlay(QWidget* host);
  static LoadingOverlay* overlay();
  void present(Kind kind, const QString& text, bool mask);
  void fitText();
  void layoutContent();

  QPointer<QWidget> _host;
  QWidget* _box = nullptr;
  QLabel* _icon = nullptr;
  OverlayText* _text = nullptr;
  QTimer* _noticeTimer = nullptr;
  QTimer* _spinTimer = nullptr;
  int _spinAngle = 0;
  Kind _kind = Kind::None;
  QString _currentText;
  bool _mask = false;
};
