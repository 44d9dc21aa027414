// The yardstick of the first-paint benchmark (measure_first_paint.sh): the least a Qt Widgets program
// does to put a window on the screen, one 960 x 640 window with a label, built against the same Qt as
// the client. With ZARVO_STARTUP_TRACE=1 it prints the time of its first painted frame as the client
// does ("zarvo-startup bare <ms since the epoch>"), through the same reporter.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "core/utils/startup_trace.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(960, 640);
  auto* label = new QLabel(QStringLiteral("A bare window"), &window);
  label->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(label);
  StartupTrace::reportFirstPaint(label, QStringLiteral("bare"));
  window.show();
  return app.exec();
}
