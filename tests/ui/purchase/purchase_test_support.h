#pragma once
// Shared pieces of the purchase, recharge-record and account tests: the fake service behind the real HTTP
// client (with the stored base information pointing the payment address at it), a fixed machine id, an
// event recorder and small helpers to find and tap what the pages show.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <any>
#include <memory>

#include "core/api/api_service.h"
#include "core/api/device_info_provider.h"
#include "core/common/event_bus.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/sp_util.h"
#include "fakes/fake_service.h"
#include "ui/home/home_test_support.h"
#include "ui/toolkit/dialogs.h"

namespace purchase_test {

using home_test::closeAllDialogs;
using home_test::hostWindow;
using home_test::openAlerts;
using home_test::openSettings;
using home_test::useFakeService;

inline const QString kMacId = QStringLiteral("own-mac-guid");

class FixedDevice : public DeviceInfoProvider {
 public:
  QString machineGuid() const override { return kMacId; }
  QString modelName() const override { return QStringLiteral("TestBook1,1"); }
  int majorOsVersion() const override { return 12; }
  QString appVersion() const override { return QStringLiteral("1.0.0"); }
};

// Records every emission of one event name while alive, with the order number across all recorders.
class EventRecorder {
 public:
  explicit EventRecorder(QString name) : _name(std::move(name)) {
    _listener = eventBus.on(_name, [this](const std::any& a) {
      arguments.append(a);
      order.append(++sequence());
    });
  }
  ~EventRecorder() { eventBus.off(_name, _listener); }
  int count() const { return int(arguments.size()); }
  static int& sequence() {
    static int n = 0;
    return n;
  }
  QList<std::any> arguments;
  QList<int> order;

 private:
  QString _name;
  EventBus::Listener _listener;
};

inline UserInfoEntity member(qint64 isGuest = 0) {
  UserInfoEntity user;
  user.userId = 1001;
  user.userName = QStringLiteral("user@example.com");
  user.vipLevel = 1;
  user.isGuest = isGuest;
  user.vipExpire = 0;
  return user;
}

inline PayItemEntity offer(qint64 payId, qint64 vipLevel) {
  PayItemEntity item;
  item.payId = payId;
  item.vipLevel = vipLevel;
  item.vipName = vipLevel == 1 ? QStringLiteral("游戏+影音会员") : QStringLiteral("影音会员");
  item.rmbPrice = QStringLiteral("30");
  item.validDayDesc = QStringLiteral("1个月");
  item.forbidden = 0;
  return item;
}

inline Json payListJson(const QList<PayItemEntity>& items, int channels = 2) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item.toJson());
  Json types = Json::array();
  for (int i = 0; i < channels; ++i)
    types.push_back({{"merchantId", 7 + i},
                     {"merchantName", "渠道" + std::to_string(i)},
                     {"payTypeId", 1},
                     {"currency", 1}});
  return Json{{"payItems", list}, {"payTypes", types}};
}

// The service fake, settings with a member (or none) and the base information of the fake.
class ServiceFixture : public home_test::FakeServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeServiceTest::SetUp());
    LoadingOverlay::setNoticeDuration(60000);
    ApiService::setDeviceInfoProvider(std::make_shared<FixedDevice>());
    auto& sp = SpUtil::instance();
    sp.setBaseInfo(BaseInfoEntity::fromJson(fake.fixtureData("/api/app/base/base_info")));
    sp.putString(QStringLiteral("token"), QStringLiteral("token-1"));
    sp.setPassword(QStringLiteral("secret"));
    sp.setUserInfo(member());
  }
  void TearDown() override {
    closeAllDialogs();
    LoadingOverlay::dismiss();
  }

  bool waitForRequests(const QString& path, int count = 1, int timeoutMs = 5000) {
    return QTest::qWaitFor([&] { return fake.requestsTo(path).size() >= count; }, timeoutMs);
  }
  bool waitForToast(const QString& text, int timeoutMs = 5000) {
    return QTest::qWaitFor(
        [&] {
          return LoadingOverlay::currentKind() == LoadingOverlay::Kind::Toast &&
                 LoadingOverlay::currentText() == text;
        },
        timeoutMs);
  }
};

// Clicks the middle of `rect` inside `widget`.
inline void tapAt(QWidget* widget, const QPoint& point) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, point);
}
inline void tap(QWidget* widget) {
  tapAt(widget, widget->rect().center());
}

template <class T>
T* openDialogContent() {
  for (DialogRoute* d : Dialogs::openDialogs())
    if (auto* content = qobject_cast<T*>(d->content())) return content;
  return nullptr;
}

inline QStringList labelTexts(const QWidget* root, const QString& objectName) {
  QStringList out;
  for (const QLabel* label : root->findChildren<QLabel*>(objectName)) out.append(label->text());
  return out;
}

}  // namespace purchase_test
