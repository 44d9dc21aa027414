#include "ui/pages/purchase_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>

#include "core/api/api_exception.h"
#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/common/routes.h"
#include "core/provider/provider_widget.h"
#include "core/utils/assets.h"
#include "core/utils/sp_util.h"
#include "core/utils/toast_utils.h"
#include "core/viewmodel/purchase_page_vm.h"
#include "ui/pages/purchase/link_label.h"
#include "ui/pages/purchase/purchase_widgets.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/navigator.h"
#include "ui/widget/invite_register_dialog.h"
#include "ui/widget/ripple_button.h"

namespace {
constexpr int kGridPadLeft = 20;
constexpr int kGridPadRight = 20;
constexpr int kGridPadTop = 16;
constexpr int kGridPadBottom = 10;
constexpr int kColumnGap = 12;
constexpr int kRowGap = 10;

void toastError(const ApiException& error) {
  ToastUtils::showToast(error.message);
}

// One half of the level header: a picture, a 5-wide gap and the level's name, centred.
TapArea* levelHalf(const QString& image, const QString& text, quint32 color, QWidget* parent) {
  auto* half = new TapArea(parent);
  auto* row = new QHBoxLayout(half);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(1);
  auto* icon = new QLabel(half);
  icon->setPixmap(assetPixmap(image));
  icon->setStyleSheet(QStringLiteral("background:transparent;"));
  TapArea::adopt(icon);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  row->addSpacing(5);
  auto* label = new QLabel(text, half);
  label->setStyleSheet(labelStyle(color, 14));
  TapArea::adopt(label);
  row->addWidget(label, 0, Qt::AlignVCenter);
  row->addStretch(1);
  return half;
}
}  // namespace

PurchasePage::PurchasePage(QWidget* parent) : PurchasePage(Options{}, parent) {}

PurchasePage::PurchasePage(Options options, QWidget* parent)
    : QWidget(parent), _vm(std::make_shared<PurchasePageVM>()), _options(options) {
  setObjectName(QStringLiteral("PurchasePage"));
  buildLayout();

  QPointer<PurchasePage> self(this);
  _refreshListener = eventBus.on(Events::refreshRechargeList, [self](const std::any&) {
    if (!self || !self->_vm->payItems.isEmpty()) return;
    self->_vm->refresh(
        true,
        [self] {
          if (self) self->rebuild();
        },
        toastError);
  });
  _vm->getPayList([] {}, toastError);
}

PurchasePage::~PurchasePage() {
  cancelTimer();
  // The payment dialog lives in the window's dialog layer; without its page nothing polls the order, so a
  // payment made in it would never show. It goes with the page.
  if (_qrDialog) _qrDialog->close({});
  // The listener goes with the page: a page that is gone has nothing left to reload.
  eventBus.off(Events::refreshRechargeList, _refreshListener);
}

// --- layout ---

void PurchasePage::buildLayout() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("purchaseBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* linkRow = new QHBoxLayout;
  linkRow->setContentsMargins(0, 35, 20, 0);
  linkRow->addStretch(1);
  auto* recordLink = LinkLabel::text(QStringLiteral("充值记录"), 14, PurchaseColors::lilac, body);
  recordLink->setObjectName(QStringLiteral("rechargeRecordLink"));
  connect(recordLink, &LinkLabel::tapped, this, [this] {
    if (Navigator* navigator = Navigator::of(this)) navigator->pushNamed(Routes::rechargeRecordPage);
  });
  linkRow->addWidget(recordLink);
  column->addLayout(linkRow);
  column->addSpacing(10);

  auto* levels = new QHBoxLayout;
  levels->setSpacing(0);
  TapArea* full = levelHalf(QStringLiteral("assets/images/icon_height_vip.png"),
                            QStringLiteral("游戏+影音会员"), PurchaseColors::gold, body);
  TapArea* video = levelHalf(QStringLiteral("assets/images/icon_low_vip.png"), QStringLiteral("影音会员"),
                             0xFFFFFFFF, body);
  full->setObjectName(QStringLiteral("levelFull"));
  video->setObjectName(QStringLiteral("levelVideo"));
  for (TapArea* half : {full, video}) {
    connect(half, &TapArea::tapped, this, [this] { _showMemberRightsDialog(); });
    levels->addWidget(half, 1);
  }
  column->addLayout(levels);

  _scroll = new QScrollArea(body);
  _scroll->setObjectName(QStringLiteral("offerGrid"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(false);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The cards take the whole width; the grid still scrolls with the wheel and by touch.
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  _scroll->viewport()->setAutoFillBackground(false);
  _grid = new QWidget;
  _scroll->setWidget(_grid);
  // setWidget turns the background on; the page shows through instead.
  _grid->setAutoFillBackground(false);
  _scroll->viewport()->installEventFilter(this);
  column->addWidget(_scroll, 1);

  _payText = new QLabel(body);
  _payText->setObjectName(QStringLiteral("payButtonText"));
  _payText->setStyleSheet(labelStyle(0xFFFFFFFF, 14));
  _payButton = new DefaultRippleButton([this] { onPayTapped(); }, _payText, 40,
                                       std::numeric_limits<qreal>::infinity(), body);
  _payButton->setObjectName(QStringLiteral("payButton"));
  auto* payRow = new QHBoxLayout;
  payRow->setContentsMargins(20, 0, 20, 10);
  payRow->addWidget(_payButton);
  column->addLayout(payRow);

  auto* provider = new ProviderWidget<PurchasePageVM>(_vm, body, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(provider);

  _vm->addListener([this] {
    // The grid follows the number of offers; the pay button follows the choice.
    if (_vm->payItems.size() != _builtCount) rebuildGrid();
    updatePayButton();
  });
  rebuild();
}

void PurchasePage::rebuild() {
  rebuildGrid();
  updatePayButton();
}

void PurchasePage::rebuildGrid() {
  const auto& items = _vm->payItems;
  _builtCount = int(items.size());
  for (int i = 0; i < items.size(); ++i) {
    PurchaseItemWidget* card = _keys.value(i);
    if (!card) {
      card = new PurchaseItemWidget(
          items[i], [this, i] { onItemTapped(i); }, _grid);
      _keys.insert(i, card);
      card->show();
    } else {
      card->setItem(items[i]);
    }
  }
  // Positions beyond the list lose their cards; a card built there again later starts afresh.
  while (!_keys.isEmpty() && _keys.lastKey() >= items.size()) delete _keys.take(_keys.lastKey());
  layoutGrid();
}

void PurchasePage::layoutGrid() {
  const int width = _scroll->viewport()->width();
  const qreal cellW = qMax(0.0, (width - kGridPadLeft - kGridPadRight - kColumnGap) / 2.0);
  const qreal cellH = cellW * 3.0 / 5.0;
  const int rows = (int(_keys.size()) + 1) / 2;
  for (auto it = _keys.cbegin(); it != _keys.cend(); ++it) {
    const int row = it.key() / 2;
    const int col = it.key() % 2;
    const qreal x = kGridPadLeft + col * (cellW + kColumnGap);
    const qreal y = kGridPadTop + row * (cellH + kRowGap);
    it.value()->setGeometry(QRectF(x, y, cellW, cellH).toRect());
  }
  const qreal contentH = kGridPadTop + rows * cellH + qMax(0, rows - 1) * kRowGap + kGridPadBottom;
  _grid->resize(width, qMax(qRound(contentH), _scroll->viewport()->height()));
}

bool PurchasePage::eventFilter(QObject* watched, QEvent* event) {
  if (_scroll && watched == _scroll->viewport() && event->type() == QEvent::Resize) layoutGrid();
  return QWidget::eventFilter(watched, event);
}

QString PurchasePage::payButtonText() const {
  const int index = _vm->selectedIndex();
  if (index < 0 || index >= _vm->payItems.size()) return QStringLiteral("立即支付");
  return QStringLiteral("立即支付 ￥") + offerPrice(_vm->payItems[index]);
}

void PurchasePage::updatePayButton() {
  _payText->setText(payButtonText());
}

// --- choosing and paying ---

void PurchasePage::onItemTapped(int position) {
  const int previous = _vm->selectedIndex();
  if (position == previous) return;
  if (PurchaseItemWidget* card = _keys.value(previous)) card->setSelect(false);
  _vm->setSelectedIndex(position);
  if (PurchaseItemWidget* card = _keys.value(position)) card->setSelect(true);
}

void PurchasePage::onPayTapped() {
  const int index = _vm->selectedIndex();
  // A choice that a reload left without an offer counts as none.
  if (index < 0 || index >= _vm->payItems.size()) {
    ToastUtils::showToast(QStringLiteral("请选择充值产品"));
    return;
  }
  const auto& user = _vm->userInfo();
  if (!user || user->isGuest != 0) {
    _showInviteRegisterDialog();
    return;
  }
  _showPayDalog(_vm->payItems[index]);
}

void PurchasePage::_showInviteRegisterDialog() {
  showInviteRegisterDialog();
}

void PurchasePage::_showPayDalog(const PayItemEntity& item) {
  const QList<PayTypeEntity> payTypes = _vm->payTypes;
  auto* sheet = new PaySheet(payTypes);
  QPointer<PurchasePage> self(this);
  connect(sheet, &PaySheet::channelTapped, this, [self, sheet, payTypes, item](int index) {
    const std::optional<qint64> merchantId = payTypes.value(index).merchantId;
    Dialogs::close(sheet);
    if (self) self->_pay(merchantId, item);
  });
  connect(sheet, &PaySheet::cancelTapped, this, [sheet] { Dialogs::close(sheet); });
  Dialogs::showBottomSheet(sheet, true);
}

void PurchasePage::_pay(std::optional<qint64> merchantId, const PayItemEntity& item) {
  ReqPayInfoEntity req;
  const auto user = SpUtil::instance().getUserInfo();
  req.userId = user ? user->userId.value_or(0) : 0;
  req.merchantId = merchantId;
  req.payId = item.payId;
  QPointer<PurchasePage> self(this);
  HttpUtils().request(
      [self, req, item](HttpUtils::Call call) {
        ApiService::instance().pay(req, call.guard([self, item, call](std::optional<PayInfoEntity> answer) {
          // The runner takes its overlay down first, so the toast is not
          // dismissed along with it.
          call.done();
          if (!answer || !answer->data || answer->data->isEmpty()) {
            ToastUtils::showToast(QStringLiteral("支付失败"));
            return;
          }
          if (self) self->_showQRCodeDialog(*answer, item);
        }),
                                   call.errorHandler());
      },
      [](const ApiException& error) {
        if (!error.message.isEmpty()) ToastUtils::showToast(error.message);
      });
}

void PurchasePage::_showQRCodeDialog(const PayInfoEntity& payInfo, const PayItemEntity& item) {
  const QString title = item.vipName.value_or(QString()) + item.validDayDesc.value_or(QString());
  auto* content = new QrPaymentDialog(title, offerPrice(item), payInfo.data.value_or(QString()));
  connect(content, &QrPaymentDialog::closeTapped, content, [content] { Dialogs::close(content); });
  QPointer<PurchasePage> self(this);
  cancelTimer();
  _qrDialog = Dialogs::showDialog(content, true, [self](const std::any&) {
    // However the dialog closes, the poll ends with it.
    if (self) self->cancelTimer();
  });

  const QString orderNo = payInfo.orderNo ? QString::number(*payInfo.orderNo) : QString();
  const quint64 generation = ++_pollGeneration;
  _timer = new QTimer(this);
  connect(_timer, &QTimer::timeout, this, [self, orderNo, generation] {
    // Each tick asks once and does not wait: answers are handled as they arrive, failures are ignored.
    HttpUtils().request([self, orderNo, generation](HttpUtils::Call call) {
      ApiService::instance().getOrderState(
          orderNo,
          [self, generation](std::optional<qint64> state) {
            if (self) self->onOrderState(generation, state);
          },
          [](const ApiException&) {});
      call.done();
    });
  });
  _timer->start(_options.orderPollIntervalMs);
}

void PurchasePage::onOrderState(quint64 generation, std::optional<qint64> state) {
  if (generation != _pollGeneration || !_timer || !state) return;
  const bool paid = *state == 2 || *state == 4;
  if (!paid && *state != 3) return;  // still open: the next tick asks again
  cancelTimer();
  if (_qrDialog) _qrDialog->close({});
  if (!paid) {
    ToastUtils::showToast(QStringLiteral("支付失败"));
    return;
  }
  ToastUtils::showToast(QStringLiteral("支付成功"));
  QPointer<PurchasePage> self(this);
  _vm->refresh(
      false,
      [self] {
        if (self) self->rebuild();
      },
      toastError);
}

void PurchasePage::cancelTimer() {
  ++_pollGeneration;
  if (!_timer) return;
  _timer->stop();
  _timer->deleteLater();
  _timer = nullptr;
}

void PurchasePage::_showMemberRightsDialog() {
  auto* sheet = new MemberRightsSheet;
  connect(sheet, &MemberRightsSheet::closeTapped, sheet, [sheet] { Dialogs::close(sheet); });
  Dialogs::showBottomSheet(sheet, true);
}
