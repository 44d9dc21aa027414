#pragma once
// The purchase page's painted pieces: the offer card, the pay sheet, the payment dialog with its QR code
// and the member-rights sheet.
#include <QList>
#include <QWidget>
#include <functional>

#include "core/model/purchase_entities.h"
#include "ui/widget/ink_well.h"
#include "ui/widget/tap_tracker.h"

class QLabel;
class QrCodeWidget;

namespace PurchaseColors {
inline constexpr quint32 gold = 0xFFFF9F38;
inline constexpr quint32 purple = 0xFF5952A3;
inline constexpr quint32 grey = 0xFF838383;
inline constexpr quint32 lightGrey = 0xFFD8D8D8;
inline constexpr quint32 sand = 0xFFF4CE9D;
inline constexpr quint32 blue = 0xFF465CA8;
inline constexpr quint32 navy = 0xFF1B2340;
inline constexpr quint32 lilac = 0xFF8FA0DE;
inline constexpr quint32 ink = 0xFF111111;
inline constexpr quint32 strikePrice = 0xFF91A1DC;
inline constexpr quint32 closeIcon = 0xFFD6D6DB;
}  // namespace PurchaseColors

// The price of an offer: its promotional price when it has a non-empty one, else its normal price.
QString offerPrice(const PayItemEntity& item);

// One offer card. `disabled` is taken from the offer the card is created with and kept for the card's
// life; the card's texts and colours follow whatever offer it is given later.
class PurchaseItemWidget : public InkWell {
  Q_OBJECT
 public:
  PurchaseItemWidget(const PayItemEntity& item, std::function<void()> onTap, QWidget* parent = nullptr);

  void setItem(const PayItemEntity& item);
  const PayItemEntity& item() const { return _item; }
  void setSelect(bool selected);
  bool selected() const { return _selected; }
  bool disabled() const { return _disabled; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PayItemEntity _item;
  bool _disabled = false;
  bool _selected = false;
};

// The pay sheet's content: one white panel 20 in from the window's sides, (channels + 1) × 50 high, its
// rows stacked at the bottom: one per channel, then "取消".
class PaySheet : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 49;
  static constexpr int kSideMargin = 20;

  explicit PaySheet(const QList<PayTypeEntity>& payTypes, QWidget* parent = nullptr);

  // The panel in this widget's coordinates, and the tap areas of its rows.
  QRect panelRect() const;
  QRectF channelRowRect(int index) const;
  QRectF cancelRowRect() const;
  QSize sizeHint() const override;

 Q_SIGNALS:
  void channelTapped(int index);
  void cancelTapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // -1: the cancel row; -2: none.
  int rowAt(const QPointF& point) const;

  QList<PayTypeEntity> _payTypes;
  int _pressedRow = -2;
};

// The payment dialog's content: a white 300 × 300 panel with the offer's title, a close cross, the price,
// the QR code of the payment content and "支付宝扫码支付".
class QrPaymentDialog : public QWidget {
  Q_OBJECT
 public:
  QrPaymentDialog(const QString& title, const QString& price, const QString& payContent,
                  QWidget* parent = nullptr);

  QrCodeWidget* qrCode() const { return _qr; }
  QWidget* closeButton() const { return _close; }

 Q_SIGNALS:
  void closeTapped();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QrCodeWidget* _qr = nullptr;
  QWidget* _close = nullptr;
};

// The member-rights sheet: a white panel 430 high comparing the two membership levels.
class MemberRightsSheet : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 430;
  explicit MemberRightsSheet(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {400, kHeight}; }
  QRect closeRect() const;

 Q_SIGNALS:
  void closeTapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int titleRowHeight() const;
  bool _closePressed = false;
};

// The close cross of the dialogs: a 20-pixel cross in light grey with 16 of tap room left and right.
class CloseCross : public QWidget {
  Q_OBJECT
 public:
  explicit CloseCross(QWidget* parent = nullptr);
  static void paintCross(QPainter& painter, const QRectF& box);

 Q_SIGNALS:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TapTracker _tap;
};
