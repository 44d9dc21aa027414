#pragma once
#include <QString>

// Rule-file paths, relative to the application-support folder (each begins with "/").
namespace Constants {
inline const QString kLibGameDomainPath = QStringLiteral("/.qopmr_zarvo/libs/gamedomain.txt");
inline const QString kLibGameIpPath = QStringLiteral("/.qopmr_zarvo/libs/gameip.mmdb");
inline const QString kLibVideoDomainPath = QStringLiteral("/.qopmr_zarvo/libs/videodomain.txt");
inline const QString kLibVideoIpPath = QStringLiteral("/.qopmr_zarvo/libs/videoip.mmdb");
inline const QString kLibProxyDomainPath = QStringLiteral("/.qopmr_zarvo/libs/p.txt");
inline const QString kLibDirectDomainPath = QStringLiteral("/.qopmr_zarvo/libs/d.txt");
}  // namespace Constants

// Stored proxy modes: 0 video lines, 1 game lines, 20/21 global mode entered from video/game lines.
namespace ProxyMode {
inline constexpr int video = 0;
inline constexpr int game = 1;
inline constexpr int globalFromVideo = 20;
inline constexpr int globalFromGame = 21;
// Game-like modes use the game lines.
inline bool isGameLike(qint64 mode) {
  return mode == game || mode == globalFromGame;
}
// The daemon knows 0, 1 and 2 (global).
inline int forDaemon(qint64 mode) {
  return (mode == globalFromVideo || mode == globalFromGame) ? 2 : int(mode);
}
}  // namespace ProxyMode

// The daemon's process codes the screens act on.
namespace ProcessCode {
inline constexpr int down = 0;
inline constexpr int up = 2;
inline constexpr int retry3 = 3;
inline constexpr int retry4 = 4;
inline constexpr int authFailed = 5;
inline constexpr int expired = 7;
inline constexpr int forcedOffline = 8;
// The codes that end the connection with a dialog.
inline constexpr bool endsConnection(qint64 code) {
  return code == authFailed || code == expired || code == forcedOffline;
}
}  // namespace ProcessCode
