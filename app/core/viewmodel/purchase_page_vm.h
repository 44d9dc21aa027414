#pragma once
#include <QList>
#include <functional>
#include <optional>

#include "core/common/base_view_model.h"
#include "core/model/account_entities.h"
#include "core/model/purchase_entities.h"

class ApiException;

// The view model of the purchase page: the offers in display order, the payment channels, the chosen offer
// and the user stored when the page was opened.
class PurchasePageVM : public BaseViewModel {
  Q_OBJECT
 public:
  using Success = std::function<void()>;
  using Failure = std::function<void(const ApiException&)>;

  // Reads the stored user once; the model never changes it.
  PurchasePageVM();

  // The offers in display order: game-and-video and video offers alternate as long as both last.
  QList<PayItemEntity> payItems;
  // The payment channels in the service's order.
  QList<PayTypeEntity> payTypes;

  // Index into payItems of the chosen offer; -1 means none. Setting it always notifies.
  int selectedIndex() const { return _selectedIndex; }
  void setSelectedIndex(int index);
  const std::optional<UserInfoEntity>& userInfo() const { return _userInfo; }

  // Loads the price list and appends it to the lists, then notifies and calls `onSuccess`. An answer without
  // data calls nobody; after disposal nobody is called.
  void getPayList(Success onSuccess, Failure onError);
  // Empties the lists and loads them again; calls `onSuccess` without notifying. `showLoading` puts the
  // loading overlay up for the call.
  void refresh(bool showLoading, Success onSuccess, Failure onError);

 private:
  void load(bool clearFirst, bool notify, bool showLoading, Success onSuccess, Failure onError);
  // Appends an answer's channels and offers. Throws ApiException(-1) for an answer that lacks a list, after
  // what it could do is done.
  void fillLists(const ResultPayListEntity& answer);

  int _selectedIndex = -1;
  std::optional<UserInfoEntity> _userInfo;
};
