#pragma once
#include <QString>
#include <functional>
#include <optional>

#include "core/model/service_entities.h"

// The main frame's once-per-run version check: asks the service for the version record, downloads the
// daemon's rule files that are newer or missing, remembers the versions seen and offers the download page
// of a newer app version. Everything runs in the background without the loading overlay; failures stay
// silent.
class VersionCheck {
 public:
  // One rule file: where its version and address are in the version record, the version it must exceed
  // to be fetched at all, and its path under the application-support folder.
  struct LibStep {
    std::optional<ProxyVerEntity> VersionInfoEntity::*record;
    std::optional<QString> ProxyVerEntity::*version;
    std::optional<QString> ProxyVerEntity::*url;
    qint64 threshold;
    QString targetPath;
  };
  // The six rule files, in download order.
  static const LibStep libSteps[6];

  // Asks for the version record; starts the rule-file download and, for a newer app version, the update
  // dialog. Returns at once.
  static void _checkVersion();
  // Fetches the rule files of `v` one after the other, then stores `v` with its download addresses
  // blanked and, for a file that could not be fetched, the version stored before (so the next start tries
  // that file again). Stops quietly where `v` or the stored record lacks what a step reads (nothing is stored
  // then). `done` runs when it has finished or stopped.
  static void _loadLibs(VersionInfoEntity v, std::function<void()> done = {});
  // "发现新版本": its one button opens the maker's download page in the browser.
  static void _showVersionDialog();

  // A version text as a decimal integer; anything else (or nothing) counts as 0.
  static qint64 versionNumber(const std::optional<QString>& text);
  // Whether the offered app version sorts after the running one, compared as plain text.
  static bool isNewerAppVersion(const QString& offered, const QString& running);
};
