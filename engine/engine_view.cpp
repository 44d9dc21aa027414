#include "engine/engine_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QThread>
#include <QVBoxLayout>
#include <QtDebug>

#include "engine/engine.h"

namespace engine {

EngineView::EngineView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Engine::instance().setView(this);
}

EngineView::~EngineView() {
  Engine::instance().clearView(this);
}

bool EngineView::run(const QString& libraryName, const QString& entry) {
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
    _lastError = QStringLiteral("EngineView::run must be called on the GUI thread");
    qWarning("engine: %s", qPrintable(_lastError));
    return false;
  }
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(libraryName);
  // Kept loaded for the life of the process: the App's code runs until the end.
  QLibrary library(path);
  if (!library.load()) {
    _lastError = QStringLiteral("cannot load the library \"%1\": %2").arg(path, library.errorString());
    qWarning("engine: %s", qPrintable(_lastError));
    return false;
  }
  auto fn = reinterpret_cast<AppEntryPoint>(library.resolve(entry.toLatin1().constData()));
  if (!fn) {
    _lastError = QStringLiteral("the library \"%1\" has no entry point \"%2\"").arg(path, entry);
    qWarning("engine: %s", qPrintable(_lastError));
    return false;
  }
  _lastError.clear();
  fn();
  return true;
}

void EngineView::setRootWidget(QWidget* root) {
  if (_root == root) return;
  if (_root) {
    layout()->removeWidget(_root);
    delete _root.data();
  }
  _root = root;
  if (root) {
    root->setParent(this);
    layout()->addWidget(root);
    root->show();
  }
}

BinaryMessenger* EngineView::messenger() const {
  return Engine::instance().messenger();
}

PluginRegistry* EngineView::registry() const {
  return Engine::instance().registry();
}

}  // namespace engine
