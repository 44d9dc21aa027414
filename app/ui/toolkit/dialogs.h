#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <any>
#include <functional>
#include <optional>

// Modal dialogs drawn inside the window: a dimming barrier over the whole window takes every click; a
// dismissible dialog closes when the barrier is tapped (or Escape is pressed). Each dialog answers how it
// was closed. Several dialogs may be open at once; the newest is on top.
enum class DialogResult { Ok, Cancel, Dismissed };

struct AlertOptions {
  QString title;
  QString message;
  QString okText = QStringLiteral("确定");
  // Absent: an OK-only dialog.
  std::optional<QString> cancelText;
  bool dismissible = true;
};

class DialogRoute;

namespace Dialogs {
// The widget above which dialogs open (the application shell); set by MyApp. Tests may set their own.
void setHost(QWidget* host);
QWidget* host();

// Alert with a title, a message, OK and optionally Cancel.
DialogRoute* showAlert(const AlertOptions& options, std::function<void(DialogResult)> onClose = {});
// A dialog whose content the app draws; the content closes it with Dialogs::close(content, result).
DialogRoute* showDialog(QWidget* content, bool dismissible,
                        std::function<void(const std::any&)> onClose = {});
// A modal sheet rising from the bottom edge.
DialogRoute* showBottomSheet(QWidget* content, bool dismissible = true,
                             std::function<void(const std::any&)> onClose = {});
// Closes the dialog that holds `widget` with `result`.
void close(const QWidget* widget, const std::any& result = {});
// Open dialogs, oldest first.
QList<DialogRoute*> openDialogs();
}  // namespace Dialogs

// One open dialog: barrier plus content. Deleted once closed.
class DialogRoute : public QWidget {
  Q_OBJECT
 public:
  enum class Style { Centered, BottomSheet };
  DialogRoute(QWidget* host, QWidget* content, Style style, bool dismissible,
              std::function<void(const std::any&)> onClose);

  void close(const std::any& result);
  QWidget* content() const { return _content; }
  bool dismissible() const { return _dismissible; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeContent();

  QPointer<QWidget> _host;
  QWidget* _content;
  Style _style;
  bool _dismissible;
  bool _closed = false;
  std::function<void(const std::any&)> _onClose;
};
