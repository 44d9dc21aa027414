#include "ui/pages/recharge_record_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "core/api/api_exception.h"
#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/utils/assets.h"
#include "core/utils/toast_utils.h"
#include "ui/pages/purchase/link_label.h"
#include "ui/toolkit/navigator.h"

namespace {
constexpr quint32 kLilac = 0xFF8FA0DE;
constexpr quint32 kRow = 0xFF2E3B67;
constexpr quint32 kGold = 0xFFFF9F38;

QLabel* oneLine(const QString& text, int pixelSize, quint32 color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(labelStyle(color, pixelSize));
  label->setTextFormat(Qt::PlainText);
  return label;
}

// One record: two lines centred one above the other, 5 apart.
QWidget* recordRow(const PayRecordEntity& record, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("recordRow"));
  row->setAttribute(Qt::WA_StyledBackground);
  row->setStyleSheet(QStringLiteral("#recordRow{background:%1;}").arg(QColor::fromRgba(kRow).name()));
  row->setFixedHeight(60);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(18, 0, 20, 0);
  column->setSpacing(5);
  column->addStretch(1);

  auto* first = new QHBoxLayout;
  first->setSpacing(0);
  auto* orderNo = oneLine(QStringLiteral("订单号：") + record.orderNo.value_or(QString()), 12, kLilac, row);
  orderNo->setObjectName(QStringLiteral("orderNo"));
  first->addWidget(orderNo);
  first->addStretch(1);
  auto* addTime = oneLine(record.addTime.value_or(QString()), 12, kLilac, row);
  addTime->setObjectName(QStringLiteral("addTime"));
  first->addWidget(addTime);
  column->addLayout(first);

  auto* second = new QHBoxLayout;
  second->setSpacing(0);
  QString offer;
  if (record.payItem)
    offer = record.payItem->vipName.value_or(QString()) + record.payItem->validDayDesc.value_or(QString());
  auto* offerLabel = oneLine(offer, 14, 0xFFFFFFFF, row);
  offerLabel->setObjectName(QStringLiteral("offer"));
  second->addWidget(offerLabel);
  second->addStretch(1);
  const QString amount = record.rmbPay ? RechargeRecordPage::amountText(*record.rmbPay) : QString();
  auto* amountLabel = oneLine(QStringLiteral("￥") + amount, 15, kGold, row);
  amountLabel->setObjectName(QStringLiteral("amount"));
  second->addWidget(amountLabel);
  column->addLayout(second);
  column->addStretch(1);
  return row;
}
}  // namespace

RechargeRecordPage::RechargeRecordPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("RechargeRecordPage"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#RechargeRecordPage{background:#182241;}"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setSpacing(0);
  auto* back = new TapArea(this);
  back->setObjectName(QStringLiteral("backButton"));
  back->setFixedHeight(55);
  auto* backRow = new QHBoxLayout(back);
  backRow->setContentsMargins(15, 0, 10, 0);
  auto* backIcon = new QLabel(back);
  backIcon->setPixmap(assetPixmap(QStringLiteral("assets/images/ic_back.png")));
  backIcon->setStyleSheet(QStringLiteral("background:transparent;"));
  TapArea::adopt(backIcon);
  backRow->addWidget(backIcon, 0, Qt::AlignLeft | Qt::AlignVCenter);
  connect(back, &TapArea::tapped, this, [this] {
    if (Navigator* navigator = Navigator::of(this)) navigator->pop();
  });
  top->addWidget(back);
  auto* title = oneLine(QStringLiteral("充值记录"), 16, kLilac, this);
  top->addWidget(title, 0, Qt::AlignVCenter);
  top->addStretch(1);
  column->addLayout(top);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  _list = new QWidget;
  _list->setObjectName(QStringLiteral("recordList"));
  _rows = new QVBoxLayout(_list);
  _rows->setContentsMargins(16, 0, 16, 0);
  _rows->setSpacing(1);
  _rows->addStretch(1);
  scroll->setWidget(_list);
  // setWidget turns the background on; the page shows through instead.
  _list->setAutoFillBackground(false);
  column->addWidget(scroll, 1);

  _loadData();
}

QString RechargeRecordPage::amountText(double value) {
  if (!std::isfinite(value)) return QString::number(value);
  QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
  if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
  return text;
}

void RechargeRecordPage::_loadData() {
  QPointer<RechargeRecordPage> self(this);
  HttpUtils().request(
      [self](HttpUtils::Call call) {
        ApiService::instance().getPayRecords(call.then([self](std::optional<ResultPayRecordsEntity> answer) {
          if (!answer) return;
          if (!answer->records) throw ApiException(-1, ApiMessages::unknown);
          if (!self) return;
          self->_records.append(*answer->records);
          self->rebuildList();
        }),
                                             call.errorHandler());
      },
      [](const ApiException& error) { ToastUtils::showToast(error.message); });
}

void RechargeRecordPage::rebuildList() {
  while (_rows->count() > 1) {
    QLayoutItem* item = _rows->takeAt(0);
    delete item->widget();
    delete item;
  }
  for (int i = 0; i < _records.size(); ++i) _rows->insertWidget(i, recordRow(_records[i], _list));
}
