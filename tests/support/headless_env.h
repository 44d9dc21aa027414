#pragma once
// What a test or benchmark program sets up before its QApplication: the offscreen platform unless one is
// given, and a private runtime folder that exists.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace test_support {

inline void prepareHeadlessEnvironment() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtimeDir.isEmpty()) {
    QDir().mkpath(runtimeDir);
    QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
}

}  // namespace test_support
