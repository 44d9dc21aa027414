#include "engine/platform_services.h"

// Out-of-line destructors anchor each interface's type information in the engine library, so the App's
// lookups (dynamic_cast) match the objects that the host publishes.
namespace engine {

WindowManager::~WindowManager() = default;
Connectivity::~Connectivity() = default;
DeviceInfoProvider::~DeviceInfoProvider() = default;
PackageInfoProvider::~PackageInfoProvider() = default;
PathProvider::~PathProvider() = default;
UrlLauncher::~UrlLauncher() = default;
Clipboard::~Clipboard() = default;
TrayManager::~TrayManager() = default;

}  // namespace engine
