// The expansion card: initial states, the animated fold and unfold with its callback, reversal in mid
// animation, the header that stays with its divider, state kept across re-creation, and a title that
// holds its own button.
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <memory>

#include "ui/widget/curves.h"
#include "ui/widget/expansion_tile_card.h"
#include "ui/widget/page_storage.h"
#include "widget_test_util.h"

namespace {

constexpr int kRow = 42;
constexpr int kHeaderAndDivider = ExpansionTileCard::kHeaderHeight + 1;
constexpr int kExpandedPadding = 6;

// A node-list page in miniature: cards stacked in a column of fixed width.
struct Page {
  QWidget window;
  QVBoxLayout* column;
  PageStorage storage;
  QList<bool> changes;  // every onExpandChanged call, in order

  Page() : column(new QVBoxLayout(&window)) {
    column->setContentsMargins(15, 20, 15, 20);
    column->setSpacing(0);
    column->addStretch(1);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFF182241));
    window.setPalette(palette);
    window.resize(330, 600);
  }

  ExpansionTileCard* addCard(bool startsExpanded, int rows, const QString& key = {},
                             QWidget* title = nullptr) {
    ExpansionTileCardOptions options;
    auto* icon = new QLabel;
    icon->setFixedSize(26, 26);
    icon->setStyleSheet(QStringLiteral("background: #6B60E7; border-radius: 13px;"));
    options.leadingWidget = icon;
    if (!title) {
      auto* name = new QLabel(QStringLiteral("游戏回国专线"));
      name->setStyleSheet(QStringLiteral("color: #91A1DC; font-size: 12px; padding-left: 10px;"));
      title = name;
    }
    options.titleWidget = title;
    options.onExpandChanged = [this](bool expanded) { changes << expanded; };
    for (int i = 0; i < rows; ++i) {
      auto* row = new QLabel(QStringLiteral("   影音香港%1").arg(i + 1));
      row->setFixedHeight(kRow);
      row->setStyleSheet(QStringLiteral("background: #222B4B; color: #F6DCA9; font-size: 12px;"));
      options.bodyChildren << row;
    }
    options.startsExpanded = startsExpanded;
    if (!key.isEmpty()) {
      options.pageStorage = &storage;
      options.storageKey = key;
    }
    auto* card = new ExpansionTileCard(options);
    column->insertWidget(column->count() - 1, card);
    return card;
  }

  bool show() {
    window.show();
    return QTest::qWaitForWindowExposed(&window);
  }
};

QVariantAnimation* controllerOf(ExpansionTileCard* card) {
  return card->findChild<QVariantAnimation*>(QStringLiteral("expansionController"));
}
QWidget* bodyOf(ExpansionTileCard* card) {
  return card->findChild<QWidget*>(QStringLiteral("expansionBody"));
}
QWidget* slotOf(ExpansionTileCard* card) {
  return card->findChild<QWidget*>(QStringLiteral("expansionBodySlot"));
}
QWidget* headerOf(ExpansionTileCard* card) {
  return card->findChild<QWidget*>(QStringLiteral("expansionHeader"));
}

void clickHeader(ExpansionTileCard* card) {
  QWidget* header = headerOf(card);
  QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, header->height() / 2));
}

// Lets the card's layout settle after a geometry change.
void settle() {
  QCoreApplication::processEvents();
}

}  // namespace

class ExpansionTileCardTest : public QObject {
  Q_OBJECT

 private slots:
  void startsInTheGivenState_data();
  void startsInTheGivenState();
  void collapseFoldsTheBodyAwayAndReportsOnce();
  void expandFollowsTheEaseInCurve();
  void secondTapReversesFromThePointReached();
  void collapsedCardShowsHeaderAndDivider();
  void stateSurvivesRecreationWithinThePage();
  void buttonInTitleDoesNotToggle();
  void screenshots();
};

void ExpansionTileCardTest::startsInTheGivenState_data() {
  QTest::addColumn<bool>("startsExpanded");
  QTest::addColumn<int>("rows");
  QTest::newRow("expanded, three rows") << true << 3;
  QTest::newRow("collapsed, three rows") << false << 3;
  QTest::newRow("expanded, no rows") << true << 0;
}

void ExpansionTileCardTest::startsInTheGivenState() {
  QFETCH(bool, startsExpanded);
  QFETCH(int, rows);
  Page page;
  auto* card = page.addCard(startsExpanded, rows);
  QVERIFY(page.show());
  settle();
  // No opening animation: the final state shows at once.
  QVERIFY(controllerOf(card)->state() != QAbstractAnimation::Running);
  QCOMPARE(card->isExpanded(), startsExpanded);
  QCOMPARE(bodyOf(card)->isVisible(), startsExpanded);
  const int expectedHeight =
      startsExpanded ? kHeaderAndDivider + rows * kRow + kExpandedPadding : kHeaderAndDivider;
  QCOMPARE(card->height(), expectedHeight);
  QCOMPARE(slotOf(card)->height(), startsExpanded ? rows * kRow : 0);
  QVERIFY(page.changes.isEmpty());
}

void ExpansionTileCardTest::collapseFoldsTheBodyAwayAndReportsOnce() {
  Page page;
  auto* card = page.addCard(true, 3);
  QVERIFY(page.show());
  clickHeader(card);
  QCOMPARE(page.changes, QList<bool>{false});
  QVERIFY(!card->isExpanded());
  QVariantAnimation* controller = controllerOf(card);
  QCOMPARE(controller->state(), QAbstractAnimation::Running);
  QCOMPARE(controller->duration(), 200);
  // While folding, the body is still there.
  QVERIFY(bodyOf(card)->isVisible());

  QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QAbstractAnimation::Stopped, 2000);
  settle();
  QVERIFY(!bodyOf(card)->isVisible());
  QCOMPARE(card->height(), kHeaderAndDivider);
  QCOMPARE(page.changes, QList<bool>{false});
}

void ExpansionTileCardTest::expandFollowsTheEaseInCurve() {
  Page page;
  auto* card = page.addCard(false, 4);
  QVERIFY(page.show());
  clickHeader(card);
  QCOMPARE(page.changes, QList<bool>{true});
  QVariantAnimation* controller = controllerOf(card);
  controller->pause();
  const int body = 4 * kRow;
  for (int ms : {0, 50, 100, 150}) {
    controller->setCurrentTime(ms);
    const qreal share = Curves::easeIn().valueForProgress(ms / 200.0);
    QVERIFY2(std::abs(slotOf(card)->height() - body * share) <= 1.0,
             qPrintable(QStringLiteral("at %1 ms: %2").arg(ms).arg(slotOf(card)->height())));
  }
  // Half-way in time is well under half-way in height: the curve starts slowly.
  controller->setCurrentTime(100);
  QVERIFY(slotOf(card)->height() < body * 0.4);
  controller->resume();
  QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QAbstractAnimation::Stopped, 2000);
  settle();
  QCOMPARE(card->height(), kHeaderAndDivider + body + kExpandedPadding);
}

void ExpansionTileCardTest::secondTapReversesFromThePointReached() {
  Page page;
  auto* card = page.addCard(true, 3);
  QVERIFY(page.show());
  clickHeader(card);
  QVariantAnimation* controller = controllerOf(card);
  controller->pause();
  controller->setCurrentTime(50);  // a quarter folded
  clickHeader(card);
  QCOMPARE(page.changes, (QList<bool>{false, true}));
  QVERIFY(card->isExpanded());
  // Back to fully open at the same speed: the quarter that was folded takes a quarter of the time.
  QCOMPARE(controller->duration(), 50);
  QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QAbstractAnimation::Stopped, 2000);
  settle();
  QVERIFY(bodyOf(card)->isVisible());
  QCOMPARE(card->height(), kHeaderAndDivider + 3 * kRow + kExpandedPadding);
  QCOMPARE(page.changes.size(), 2);
}

void ExpansionTileCardTest::collapsedCardShowsHeaderAndDivider() {
  Page page;
  auto* card = page.addCard(false, 2);
  QVERIFY(page.show());
  settle();
  widget_test::movePointerAway(card);
  const QImage image = widget_test::paint(card);
  const int x = card->width() / 2;
  const QRgb surface = image.pixel(x, ExpansionTileCard::kHeaderHeight - 2);
  const QRgb divider = image.pixel(x, ExpansionTileCard::kHeaderHeight);
  QCOMPARE(surface, QColor::fromRgba(0xFF32406F).rgba());
  // The half-pixel line shows as a lighter row between header and (empty) body.
  QVERIFY(qBlue(divider) > qBlue(surface) && qRed(divider) > qRed(surface));
  QVERIFY(headerOf(card)->isVisible());
}

void ExpansionTileCardTest::stateSurvivesRecreationWithinThePage() {
  Page page;
  QPointer<ExpansionTileCard> first = page.addCard(false, 2, QStringLiteral("area-7"));
  QPointer<ExpansionTileCard> other = page.addCard(false, 2, QStringLiteral("area-8"));
  QVERIFY(page.show());
  clickHeader(first);
  QVERIFY(first->isExpanded());
  delete first;
  delete other;

  // Re-created (the list was rebuilt): the card of area 7 is open at once, the other still closed.
  page.changes.clear();
  auto* again = page.addCard(false, 2, QStringLiteral("area-7"));
  auto* otherAgain = page.addCard(false, 2, QStringLiteral("area-8"));
  settle();
  QVERIFY(again->isExpanded());
  QVERIFY(controllerOf(again)->state() != QAbstractAnimation::Running);
  QVERIFY(!otherAgain->isExpanded());
  QVERIFY(page.changes.isEmpty());

  // A new page starts from the initial state.
  Page fresh;
  auto* newCard = fresh.addCard(false, 2, QStringLiteral("area-7"));
  QVERIFY(!newCard->isExpanded());
}

void ExpansionTileCardTest::buttonInTitleDoesNotToggle() {
  Page page;
  auto* title = new QWidget;
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("美国")), 1);
  int speedTests = 0;
  auto* speedTest = new QPushButton(QStringLiteral("测速"));
  QObject::connect(speedTest, &QPushButton::clicked, [&speedTests] { ++speedTests; });
  row->addWidget(speedTest);
  auto* card = page.addCard(false, 2, {}, title);
  QVERIFY(page.show());

  QTest::mouseClick(speedTest, Qt::LeftButton, {}, speedTest->rect().center());
  QCOMPARE(speedTests, 1);
  QVERIFY(!card->isExpanded());
  QVERIFY(page.changes.isEmpty());

  // The title's text is part of the header's tap area.
  QLabel* name = title->findChild<QLabel*>();
  QTest::mouseClick(name, Qt::LeftButton, {}, name->rect().center());
  QVERIFY(card->isExpanded());
}

void ExpansionTileCardTest::screenshots() {
  // Pictures to look at, not a check: the other cases test what they show.
  if (!widget_test::shotsWanted()) QSKIP("screenshots only; set ZARVO_SHOT_DIR to take them");
  Page page;
  page.addCard(true, 3);
  page.addCard(false, 2);
  auto* moving = page.addCard(false, 3);
  QVERIFY(page.show());
  settle();
  widget_test::saveShot(&page.window, QStringLiteral("expansion_cards"));
  clickHeader(moving);
  controllerOf(moving)->pause();
  controllerOf(moving)->setCurrentTime(140);
  settle();
  widget_test::saveShot(&page.window, QStringLiteral("expansion_cards_opening"));
}

QTEST_MAIN(ExpansionTileCardTest)
#include "expansion_tile_card_test.moc"
