// The one-line label that ends a text too long for its room in "…": in the app's font, a row with room
// for the text shows all of it, and a narrower one ends it in "…" inside the label, recomputed as the row's
// width changes.
#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

#include "ui/toolkit/theme.h"
#include "ui/widget/elided_label.h"

class ElidedLabelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { Theme::apply(qApp); }
  void fitsItsRoomAndTheRowsWidth_data();
  void fitsItsRoomAndTheRowsWidth();
};

void ElidedLabelTest::fitsItsRoomAndTheRowsWidth_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("pixelSize");
  // In the app's font, the Latin ones are wider than a whole number of pixels by less than one half.
  QTest::newRow("model name") << QStringLiteral("MacBookPro18,3") << 13;
  QTest::newRow("short model name") << QStringLiteral("TestBook1,1") << 13;
  QTest::newRow("Chinese") << QStringLiteral("张三的工作笔记本电脑") << 16;
  QTest::newRow("mixed, with spaces") << QStringLiteral("Alexandra 的 MacBook Pro 16-inch") << 16;
}

void ElidedLabelTest::fitsItsRoomAndTheRowsWidth() {
  QFETCH(QString, text);
  QFETCH(int, pixelSize);
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new ElidedLabel(text);
  label->setStyleSheet(QStringLiteral("font-size:%1px;").arg(pixelSize));
  layout->addWidget(label);
  layout->addStretch(1);
  row.resize(1000, 40);
  row.show();
  QVERIFY(QTest::qWaitForWindowExposed(&row));
  QCOMPARE(label->toolTip(), text);
  // Room enough: the row gives the label the width it asks for, and that shows all of it.
  QCOMPARE(label->text(), text);

  // Half the text's width: the start of the text and "…", inside the label.
  row.resize(label->width() / 2, 40);
  QTRY_VERIFY(label->text().endsWith(QStringLiteral("…")));
  QVERIFY(text.startsWith(label->text().chopped(1)));
  QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());

  row.resize(1000, 40);
  QTRY_COMPARE(label->text(), text);
}

QTEST_MAIN(ElidedLabelTest)
#include "elided_label_test.moc"
