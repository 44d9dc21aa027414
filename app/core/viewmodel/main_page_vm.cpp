#include "core/viewmodel/main_page_vm.h"

#include "core/utils/platform.h"
#include "core/utils/sp_util.h"

MainPageVM::MainPageVM() : _userInfo(SpUtil::instance().getUserInfo()) {}

void MainPageVM::setUserInfo(const std::optional<UserInfoEntity>& user) {
  _userInfo = user;
  notifyListeners();
}

engine::PackageInfo MainPageVM::getPackageInfo() {
  engine::PackageInfo info = Platform::packageInfo();
  setAppVersion(info.version);
  return info;
}

void MainPageVM::setAppVersion(const QString& version) {
  // The version is shown from the package information itself; the setter only tells the listeners. It is
  // kept here too so widgets that rebuild on notification can read it.
  _appVersion = version;
  notifyListeners();
}
