#pragma once
// The widget that the host puts into its main window. run() loads the App library from beside the
// executable and calls its entry point; the App then puts its root widget into the view.

#include <QPointer>
#include <QString>
#include <QWidget>

#include "engine/engine_export.h"

namespace engine {

class BinaryMessenger;
class PluginRegistry;

// Signature of the App's entry point: extern "C" void zarvo_app_main();
using AppEntryPoint = void (*)();

class ENGINE_EXPORT EngineView : public QWidget {
  Q_OBJECT
 public:
  // The first view constructed becomes Engine::instance().view() (until it is destroyed).
  explicit EngineView(QWidget* parent = nullptr);
  ~EngineView() override;

  // Loads `libraryName` (e.g. "App" -> libApp.so) from QCoreApplication::applicationDirPath(),
  // resolves the extern "C" function `entry` and calls it. Must be called on the GUI thread. Returns
  // false, with lastError() saying what was missing, when the library or the symbol cannot be found.
  bool run(const QString& libraryName = QStringLiteral("App"),
           const QString& entry = QStringLiteral("zarvo_app_main"));
  QString lastError() const { return _lastError; }

  // Shows `root` filling the view (the view takes ownership; an earlier root widget is deleted).
  void setRootWidget(QWidget* root);
  QWidget* rootWidget() const { return _root; }

  BinaryMessenger* messenger() const;
  PluginRegistry* registry() const;

 private:
  QPointer<QWidget> _root;
  QString _lastError;
};

}  // namespace engine
