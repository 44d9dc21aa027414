#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/base_view_model.h"
#include "core/generated/json/json_value.h"
#include "core/model/account_entities.h"
#include "core/model/area_entities.h"

class ApiException;

// The view model of the home page: what the page shows (remaining time, user, connection state,
// countdown, proxy mode, selected line), what the connect flow works with (area list, latency results,
// game-line copies of video nodes), and the page's four service calls.
class HomePageVM : public BaseViewModel {
  Q_OBJECT
 public:
  template <class T>
  using Answer = std::function<void(std::optional<T>)>;
  using Failure = std::function<void(const ApiException&)>;

  // The raw service calls behind the four operations. Each call answers through exactly one of its two
  // callbacks, on the UI event loop; an empty member uses the app's ApiService. Tests replace them.
  struct Api {
    std::function<void(Answer<CheckUserEntity>, Failure)> checkUser;
    std::function<void(Answer<ResultUserInfoEntity>, Failure)> guestLogin;
    std::function<void(Answer<ResultAreaEntity>, Failure)> getAreaList;
    std::function<void(const ReqReportPingEntity&, Answer<Json>, Failure)> reportPing;
  };

  // Reads the stored user and the stored proxy mode once.
  explicit HomePageVM(Api api = {});

  // Notifying setters: each stores the value, then notifies (also when the value is unchanged).
  const QString& durationStr() const { return _durationStr; }
  void setDurationStr(const QString& value);
  const QString& durationUnit() const { return _durationUnit; }
  void setDurationUnit(const QString& value);
  const std::optional<UserInfoEntity>& userInfo() const { return _userInfo; }
  void setUserInfo(const std::optional<UserInfoEntity>& value);
  bool isConnected() const { return _isConnected; }
  void setIsConnected(bool value);
  int countdownCount() const { return _countdownCount; }
  void setCountdownCount(int value);
  qint64 proxyMode() const { return _proxyMode; }
  void setProxyMode(qint64 value);
  const std::optional<NodeInfoEntity>& selectNodeInfo() const { return _selectNodeInfo; }
  void setSelectNodeInfo(const std::optional<NodeInfoEntity>& value);

  // Written without notification. The area list is the one the main frame's view model shares.
  std::shared_ptr<ResultAreaEntity> areaResult;
  // Latency results of the last node choice, fastest first: the failover order.
  QList<PingModelEntity> pingList;
  // Game-line copies of video nodes made by the last node choice in a game-like mode.
  QList<NodeInfoEntity> gameOtherNodes;

  // The may-connect check. `onSuccess` gets the answer (possibly nothing); `onError` every failure but the
  // expired login token, which the service-call runner handles on its own; `onNoAnswer` (optional) runs
  // in that case, when neither of the others does.
  void checkUser(Answer<CheckUserEntity> onSuccess, std::function<void(const ApiException&)> onError,
                 std::function<void()> onNoAnswer = {});
  // Signs in a fresh guest account after the service forced the user offline; a failure is toasted.
  void guestLogin();
  // Loads the area list into `areaResult`. `onSuccess` runs only with an answer; `onNoAnswer` (optional)
  // runs when the call ends with neither callback (an empty answer or the expired login token).
  void getAreaList(std::function<void(const ResultAreaEntity&)> onSuccess,
                   std::function<void(const ApiException&)> onError, std::function<void()> onNoAnswer = {});
  // Reports the latency of the chosen node; silent.
  void reportPing(qint64 mill, const QString& dst, qint64 nodeId);

 private:
  Api _api;
  QString _durationStr = QStringLiteral("0");
  QString _durationUnit = QStringLiteral("分");
  std::optional<UserInfoEntity> _userInfo;
  bool _isConnected = false;
  int _countdownCount = 0;
  qint64 _proxyMode = 0;
  std::optional<NodeInfoEntity> _selectNodeInfo;
};
