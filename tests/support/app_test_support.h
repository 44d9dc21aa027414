#pragma once
// Pieces shared by the page and view-model tests: readable Qt values in failure messages, the local
// settings of the test's own HOME, the window that hosts dialogs and the overlay, the open alerts, an
// event recorder and screenshots on request.
#include <QCoreApplication>
#include <QLabel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>
#include <QWidget>
#include <any>
#include <ostream>

#include "core/common/event_bus.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/sp_util.h"
#include "support/screenshots.h"
#include "ui/toolkit/dialogs.h"

// Readable QStrings and QVariants in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QVariant& value, std::ostream* os) {
  *os << value.typeName() << '(' << value.toString().toStdString() << ')';
}

namespace test_support {

// Opens the local settings of the test's own HOME once.
inline void openSettings() {
  if (SpUtil::instance().isOpen()) return;
  SpUtil::instance().init();
  if (!QTest::qWaitFor([] { return SpUtil::instance().isOpen(); }, 10000)) qFatal("settings did not open");
}

// The window above which dialogs and the overlay open, shared by all tests of a binary; the size of the
// first call holds.
inline QWidget& hostWindow(int width = 760, int height = 580) {
  static QWidget* host = [&] {
    auto* w = new QWidget;
    w->resize(width, height);
    w->show();
    Dialogs::setHost(w);
    LoadingOverlay::install(w);
    return w;
  }();
  return *host;
}

inline void closeAllDialogs() {
  for (DialogRoute* d : Dialogs::openDialogs()) d->close({});
  QCoreApplication::processEvents();
}

// Title and message of the open alert dialogs, oldest first, as "title|message".
inline QStringList openAlerts() {
  QStringList out;
  for (DialogRoute* d : Dialogs::openDialogs()) {
    auto* title = d->findChild<QLabel*>(QStringLiteral("alertTitle"));
    auto* message = d->findChild<QLabel*>(QStringLiteral("alertMessage"));
    if (title || message)
      out.append((title ? title->text() : QString()) + QLatin1Char('|') +
                 (message ? message->text() : QString()));
  }
  return out;
}

// Records every emission of one event name while alive.
class EventRecorder {
 public:
  explicit EventRecorder(QString name) : _name(std::move(name)) {
    _listener = eventBus.on(_name, [this](const std::any& a) { arguments.append(a); });
  }
  ~EventRecorder() { eventBus.off(_name, _listener); }
  int count() const { return int(arguments.size()); }
  QList<std::any> arguments;

 private:
  QString _name;
  EventBus::Listener _listener;
};

}  // namespace test_support
