#pragma once
#include <QList>
#include <memory>
#include <optional>

#include "core/common/base_view_model.h"
#include "core/model/account_entities.h"
#include "core/model/area_entities.h"
#include "engine/platform_services.h"

// What the main frame shares between its sidebar and its pages: the shown page, the signed-in user, and
// the area and node data that the home page hands on to the node-list page.
class MainPageVM : public BaseViewModel {
  Q_OBJECT
 public:
  MainPageVM();

  // Written by the tab switch directly, without notification.
  int currentIndex = 0;
  // Stored by the home page without notification; the area list is shared with the home page.
  std::shared_ptr<ResultAreaEntity> areaResult;
  std::optional<NodeInfoEntity> selectNode;
  // Replaced by the "event_game_other_list" listener without notification.
  QList<NodeInfoEntity> gameOtherNodes;

  const std::optional<UserInfoEntity>& userInfo() const { return _userInfo; }
  // Stores the user and notifies.
  void setUserInfo(const std::optional<UserInfoEntity>& user);
  // Stores the user without notifying (the caller notifies).
  void storeUserInfo(const std::optional<UserInfoEntity>& user) { _userInfo = user; }

  // The app's package information; tells the listeners that the version is known.
  engine::PackageInfo getPackageInfo();
  const QString& appVersion() const { return _appVersion; }
  // Notifies the listeners.
  void setAppVersion(const QString& version);

 private:
  std::optional<UserInfoEntity> _userInfo;
  QString _appVersion;
};
