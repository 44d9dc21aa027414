#pragma once
// Platform services that the host publishes through the plug-in registry and the App looks up by key:
//
//   auto* wm = engine::Engine::instance().registry()->published<engine::WindowManager>(
//       engine::plugin_keys::kWindowManager);
//
// Every service is used on the GUI thread; callbacks run there too (queued, never inside the call that
// registered them). Each interface is small so that tests can publish fakes.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

#include "engine/engine_export.h"

class QMenu;

namespace engine {

// Registrar keys of the host's plug-ins, in the host's registration order. Roles marked "empty" publish
// nothing: the App does not use them (key-value preferences: the App uses QSettings itself).
namespace plugin_keys {
inline constexpr const char* kSystemColors = "SystemColorsPlugin";      // empty
inline constexpr const char* kConnectivity = "ConnectivityPlugin";      // Connectivity
inline constexpr const char* kDeviceInfo = "DeviceInfoPlugin";          // DeviceInfoProvider
inline constexpr const char* kDynamicColor = "DynamicColorPlugin";      // empty
inline constexpr const char* kNativeControls = "NativeControlsPlugin";  // empty
inline constexpr const char* kWindowUtils = "WindowUtilsPlugin";        // empty
inline constexpr const char* kPackageInfo = "PackageInfoPlugin";        // PackageInfoProvider
inline constexpr const char* kPathProvider = "PathProviderPlugin";      // PathProvider
inline constexpr const char* kScreenInfo = "ScreenInfoPlugin";          // empty
inline constexpr const char* kShare = "SharePlugin";                    // empty
inline constexpr const char* kPreferences = "PreferencesPlugin";        // empty
inline constexpr const char* kSqlite = "SqlitePlugin";                  // empty
inline constexpr const char* kTray = "TrayPlugin";                      // TrayManager
inline constexpr const char* kUrlLauncher = "UrlLauncherPlugin";        // UrlLauncher
inline constexpr const char* kWindowManager = "WindowManagerPlugin";    // WindowManager
// Not a plug-in: the clipboard is a service of the engine itself (PluginRegistry::publishService).
inline constexpr const char* kClipboard = "ClipboardService";  // Clipboard
}  // namespace plugin_keys

// The desktop window manager of the main window.
class ENGINE_EXPORT WindowManager : public QObject {
 public:
  ~WindowManager() override;
  using Callback = std::function<void()>;
  // Calls `done` once the manager is ready for use.
  virtual void ensureInitialized(Callback done) = 0;
  // Calls `ready` once the window can be shown (after the host has set it up).
  virtual void waitUntilReadyToShow(Callback ready) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Raises the window and gives it the keyboard focus; also activates the application.
  virtual void focus() = 0;
  virtual void minimize() = 0;
  virtual bool isVisible() const = 0;
  // Starts moving the window with the mouse (call from a mouse-press or drag-start handler).
  virtual void startDragging() = 0;
};

// Network-connectivity changes.
class ENGINE_EXPORT Connectivity : public QObject {
 public:
  ~Connectivity() override;
  enum class State { None, Connected };
  using Listener = std::function<void(State)>;
  // Reports the current state soon after subscribing (queued), then every change, on the GUI thread,
  // until unsubscribe() or until `context` is destroyed. Returns the subscription id (> 0).
  virtual int subscribe(QObject* context, Listener listener) = 0;
  virtual void unsubscribe(int id) = 0;
};

struct DeviceInfo {
  QString systemGuid;      // machine id, empty when the system has none
  QString model;           // the computer's model name (machineModelName)
  int majorOsVersion = 0;  // leading number of the system version
};

// The folder where Linux shows the firmware's (DMI) description of the machine.
inline const QString kDmiFolder = QStringLiteral("/sys/class/dmi/id");

// The machine's model as the firmware in `dmiFolder` names it: vendor and product name ("LENOVO
// ThinkPad X1"), without the placeholders many boards carry ("To be filled by O.E.M."); empty when the
// product name is missing or a placeholder.
ENGINE_EXPORT QString firmwareModelName(const QString& dmiFolder);
// The name the service shows for this machine: the firmware's model name, else the host name; never empty.
ENGINE_EXPORT QString machineModelName(const QString& dmiFolder = kDmiFolder);

// This machine's facts: the machine id, its model name (machineModelName) and the leading number of the
// system version. The host's plug-in publishes them; code that runs without a host falls back to them.
ENGINE_EXPORT DeviceInfo systemDeviceInfo(const QString& dmiFolder = kDmiFolder);
// The leading number of a system version text ("12.4" -> 12); 0 when it has none.
ENGINE_EXPORT int majorVersionOf(const QString& productVersion);

class ENGINE_EXPORT DeviceInfoProvider : public QObject {
 public:
  ~DeviceInfoProvider() override;
  virtual DeviceInfo deviceInfo() const = 0;
};

struct PackageInfo {
  QString appName;
  QString packageName;
  QString version;  // e.g. "1.0.0"
  QString buildNumber;
};

// The running program's package information (version compiled in).
ENGINE_EXPORT PackageInfo systemPackageInfo();

class ENGINE_EXPORT PackageInfoProvider : public QObject {
 public:
  ~PackageInfoProvider() override;
  virtual PackageInfo packageInfo() const = 0;
};

// Standard folders. The paths have no trailing slash; the folders may not exist yet.
// The application-support folder from QStandardPaths (depends on the application's organisation and name).
ENGINE_EXPORT QString systemApplicationSupportDirectory();

class ENGINE_EXPORT PathProvider : public QObject {
 public:
  ~PathProvider() override;
  virtual QString applicationSupportDirectory() const = 0;
  virtual QString cacheDirectory() const = 0;
  virtual QString temporaryDirectory() const = 0;
};

// Opens addresses in the user's browser. Only "http" and "https" addresses are opened; anything else is
// refused (returns false) without launching a handler.
class ENGINE_EXPORT UrlLauncher : public QObject {
 public:
  ~UrlLauncher() override;
  virtual bool canLaunch(const QUrl& url) const = 0;
  virtual bool launch(const QUrl& url) = 0;
};

class ENGINE_EXPORT Clipboard : public QObject {
 public:
  ~Clipboard() override;
  // The clipboard's plain text, empty when it holds none. Never changes the clipboard.
  virtual QString text() const = 0;
};

// The tray icon with its context menu. Where the desktop has no tray, isAvailable() is false and the
// other calls do nothing harmful.
class ENGINE_EXPORT TrayManager : public QObject {
 public:
  ~TrayManager() override;
  enum class Event { Click, RightClick };
  virtual bool isAvailable() const = 0;
  // Shows the tray icon with `icon` (call once; later calls replace the icon).
  virtual void init(const QIcon& icon) = 0;
  virtual void setToolTip(const QString& text) = 0;
  // The menu is not owned by the tray manager; it must outlive the tray use.
  virtual void setContextMenu(QMenu* menu) = 0;
  virtual void popUpContextMenu() = 0;
  virtual void setEventHandler(std::function<void(Event)> handler) = 0;
};

}  // namespace engine
