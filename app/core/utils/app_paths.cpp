#include "core/utils/app_paths.h"

#include <QStandardPaths>

namespace AppPaths {

QString appDataDir() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString hiddenDataDir(const QString& appDataDir) {
  return appDataDir + QStringLiteral("/.qopmr_zarvo");
}

QString logDir(const QString& appDataDir) {
  return hiddenDataDir(appDataDir) + QStringLiteral("/log");
}

}  // namespace AppPaths
