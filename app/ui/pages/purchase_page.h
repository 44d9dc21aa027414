#pragma once
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/common/event_bus.h"
#include "core/model/purchase_entities.h"

class DialogRoute;
class DefaultRippleButton;
class PurchaseItemWidget;
class PurchasePageVM;
class QLabel;
class QScrollArea;
class QTimer;

// The purchase tab (tab 2 of the main frame): the offers as a grid of cards, the pay button, the pay sheet
// of payment channels, the payment dialog with the order's QR code and the order-state poll behind it,
// the member-rights sheet and the link to the recharge records. A guest is invited to log in instead of
// paying. The main frame builds a new page at every visit.
class PurchasePage : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    // Period of the order-state poll while the payment dialog is open.
    int orderPollIntervalMs = 1000;
  };

  explicit PurchasePage(QWidget* parent = nullptr);
  explicit PurchasePage(Options options, QWidget* parent = nullptr);
  ~PurchasePage() override;

  PurchasePageVM* viewModel() const { return _vm.get(); }
  // The card at a grid position, or null.
  PurchaseItemWidget* cardAt(int position) const { return _keys.value(position); }
  int cardCount() const { return int(_keys.size()); }
  QString payButtonText() const;
  bool isPolling() const { return _timer != nullptr; }

  // A card's tap: selects the offer at `position` (nothing when it is already chosen).
  void onItemTapped(int position);
  // The pay button's tap.
  void onPayTapped();

  void _showInviteRegisterDialog();
  void _showPayDalog(const PayItemEntity& item);
  void _pay(std::optional<qint64> merchantId, const PayItemEntity& item);
  void _showQRCodeDialog(const PayInfoEntity& payInfo, const PayItemEntity& item);
  void _showMemberRightsDialog();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildLayout();
  // The whole page again (after a reload): grid and pay button.
  void rebuild();
  void rebuildGrid();
  void layoutGrid();
  void updatePayButton();
  void onOrderState(quint64 generation, std::optional<qint64> state);
  void cancelTimer();

  std::shared_ptr<PurchasePageVM> _vm;
  Options _options;
  // Cards by grid position: a card belongs to its position for the life of the page, not to an offer.
  QMap<int, PurchaseItemWidget*> _keys;
  int _builtCount = -1;

  // The order-state poll; exists only while a payment dialog is open.
  QTimer* _timer = nullptr;
  // Answers of a poll that has ended are dropped, so a late final answer closes and toasts nothing.
  quint64 _pollGeneration = 0;
  QPointer<DialogRoute> _qrDialog;

  EventBus::Listener _refreshListener;

  QScrollArea* _scroll = nullptr;
  QWidget* _grid = nullptr;
  QLabel* _payText = nullptr;
  DefaultRippleButton* _payButton = nullptr;
};
