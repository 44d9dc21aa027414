#include "core/viewmodel/purchase_page_vm.h"

#include <QPointer>

#include "core/api/api_exception.h"
#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/utils/sp_util.h"

PurchasePageVM::PurchasePageVM() : _userInfo(SpUtil::instance().getUserInfo()) {}

void PurchasePageVM::setSelectedIndex(int index) {
  _selectedIndex = index;
  notifyListeners();
}

void PurchasePageVM::getPayList(Success onSuccess, Failure onError) {
  load(false, true, false, std::move(onSuccess), std::move(onError));
}

void PurchasePageVM::refresh(bool showLoading, Success onSuccess, Failure onError) {
  load(true, false, showLoading, std::move(onSuccess), std::move(onError));
}

void PurchasePageVM::load(bool clearFirst, bool notify, bool showLoading, Success onSuccess,
                          Failure onError) {
  QPointer<PurchasePageVM> self(this);
  HttpUtils().request(
      [self, clearFirst, notify, onSuccess = std::move(onSuccess)](HttpUtils::Call call) {
        ApiService::instance().getPayList(
            call.then([self, clearFirst, notify, onSuccess](std::optional<ResultPayListEntity> answer) {
              if (!answer || !self) return;
              if (clearFirst) {
                self->payItems.clear();
                self->payTypes.clear();
              }
              self->fillLists(*answer);
              if (self->disposed()) return;
              if (notify) self->notifyListeners();
              if (onSuccess) onSuccess();
            }),
            call.errorHandler());
      },
      [self, onError = std::move(onError)](const ApiException& error) {
        if (self && !self->disposed() && onError) onError(error);
      },
      showLoading);
}

void PurchasePageVM::fillLists(const ResultPayListEntity& answer) {
  if (!answer.payTypes) throw ApiException(-1, ApiMessages::unknown);
  payTypes.append(*answer.payTypes);
  if (!answer.payItems) throw ApiException(-1, ApiMessages::unknown);

  QList<PayItemEntity> videoItems;
  for (const PayItemEntity& item : *answer.payItems) {
    if (item.vipLevel == 1)
      payItems.append(item);
    else if (item.vipLevel == 0)
      videoItems.append(item);
    // Any other level (or none) is not for sale here.
  }
  for (int i = 0; i < videoItems.size(); ++i) {
    const int position = 2 * i + 1;
    if (payItems.size() >= position)
      payItems.insert(position, videoItems[i]);
    else
      payItems.append(videoItems[i]);
  }
}
