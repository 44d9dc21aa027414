#pragma once
#include <QString>

// The app's folders on disk, decided in one place.
namespace AppPaths {
// The application-support folder (QStandardPaths::AppDataLocation; on Linux
// ~/.local/share/zarvo/zarvo_desktop once the host has set the organisation and application names).
QString appDataDir();
// The hidden data folder inside it: rule files ("libs") and the daily logs ("log").
QString hiddenDataDir(const QString& appDataDir = appDataDir());
// The folder of the daily log files.
QString logDir(const QString& appDataDir = appDataDir());
}  // namespace AppPaths
