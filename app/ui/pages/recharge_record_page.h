#pragma once
#include <QList>
#include <QWidget>

#include "core/model/purchase_entities.h"

class QVBoxLayout;

// "/rechargeRecordPage": the user's purchases of membership time, one row per order, in the service's
// order. Loads once when opened; left with its back button.
class RechargeRecordPage : public QWidget {
  Q_OBJECT
 public:
  explicit RechargeRecordPage(QWidget* parent = nullptr);

  const QList<PayRecordEntity>& records() const { return _records; }
  // The amount as shown after "￥": the shortest decimal that reads back as the same number, with ".0"
  // when it is whole (30 -> "30.0", 19.9 -> "19.9").
  static QString amountText(double value);

 private:
  void _loadData();
  void rebuildList();

  QList<PayRecordEntity> _records;
  QWidget* _list = nullptr;
  QVBoxLayout* _rows = nullptr;
};
