// The host program: application object, main window with the engine view, plug-ins, the method channel,
// and the daemon check once launching has finished.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>

#include "engine/engine.h"
#include "engine/engine_view.h"
#include "host/app_delegate.h"
#include "host/desktop_entry.h"
#include "host/helper_installer.h"
#include "host/host_thread.h"
#include "host/main_window.h"
#include "host/single_instance.h"
#include "host/xpc_client.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Settings and the data folder are named after these (~/.config/zarvo/zarvo_desktop.conf).
  QCoreApplication::setOrganizationName(QStringLiteral("zarvo"));
  QCoreApplication::setApplicationName(QStringLiteral("zarvo_desktop"));
  QCoreApplication::setApplicationVersion(QStringLiteral(ZARVO_APP_VERSION));
  // The installed desktop entry: desktops group the window under it and show its icon. The main window
  // takes the entry's icon, for the whole application, once its first frame is painted.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(host::kDesktopEntryName));

  host::SingleInstance instance;
  if (instance.notifyRunningInstance()) return 0;  // the running instance shows its window
  instance.listen();

  host::HostThread hostThread;
  host::AppDelegate delegate(&hostThread, [] { host::installHelperDaemon(); });
  app.setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());

  host::MainWindow window;
  delegate.setMainWindow(&window);
  window.awakeFromNib(engine::Engine::instance().registry(), &hostThread,
                      []() -> host::DaemonCommands& { return host::XPCClient::shared(); });
  delegate.watchLaterStarts(&instance);

  if (!window.engineView()->run()) {
    std::fprintf(stderr, "zarvo_desktop: %s\n", qPrintable(window.engineView()->lastError()));
    auto* message = new QLabel(window.engineView()->lastError());
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    window.engineView()->setRootWidget(message);
    window.show();
  }

  QTimer::singleShot(0, &delegate, [&] { delegate.applicationDidFinishLaunching(); });
  return app.exec();
}
