#pragma once
// A collapsible card: a header row (leading widget, title, a turning arrow) over a divider line and a
// body that folds away. A tap on the header switches between collapsed and expanded; body height, arrow
// turn, surface colour, elevation and outer padding animate between their two ends. The node lists show
// one card per area.
#include <QColor>
#include <QEasingCurve>
#include <QList>
#include <QMarginsF>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>

#include "ui/widget/border_radius.h"
#include "ui/widget/curves.h"

class PageStorage;
class QVariantAnimation;

struct ExpansionTileCardOptions {
  QWidget* leadingWidget = nullptr;  // first element of the header row, always shown
  QWidget* titleWidget = nullptr;    // fills the header between the leading widget and the arrow
  std::function<void(bool expanded)> onExpandChanged;  // after each change, with the new state
  QList<QWidget*> bodyChildren;                        // the body, stacked vertically
  BorderRadius cornerRadius = BorderRadius::zero();
  qreal collapsedElevation = 0;
  qreal expandedElevation = 0;
  QColor shadowColor = QColor::fromRgba(0xFFAAAAAA);
  bool startsExpanded = false;  // used when the page storage holds no state for this card
  QMarginsF collapsedPadding = {};
  QMarginsF expandedPadding = {0, 0, 0, 6};
  QColor collapsedColor = QColor::fromRgba(0xFF32406F);
  QColor expandedColor = QColor::fromRgba(0xFF32406F);
  std::chrono::milliseconds animationDuration{200};
  QEasingCurve elevationCurve = Curves::easeOut();
  QEasingCurve heightCurve = Curves::easeIn();
  QEasingCurve arrowCurve = Curves::easeIn();
  QEasingCurve colorCurve = Curves::easeIn();
  QEasingCurve paddingCurve = Curves::easeIn();
  // Where the expanded state survives the card being re-created within the same page; none keeps it
  // only for the life of this card.
  PageStorage* pageStorage = nullptr;
  QString storageKey;
};

class ExpansionTileCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeaderHeight = 42;
  static constexpr QRgb kDividerColor = 0xFF506098;

  explicit ExpansionTileCard(ExpansionTileCardOptions options, QWidget* parent = nullptr);
  ~ExpansionTileCard() override;

  // Switches to the other state (what a tap on the header does).
  void toggleExpansion();
  bool isExpanded() const { return _expanded; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Header;
  class Arrow;

  void _setExpansion(bool expand);
  void runController(qreal target);
  void onTick(qreal value);
  bool isClosed() const;
  // Current values of the animated properties.
  qreal heightFactor() const;
  qreal iconTurns() const;
  qreal elevation() const;
  QColor materialColor() const;
  QMarginsF padding() const;

  int bodyNaturalHeight(int width) const;
  int heightFor(int width) const;
  QRectF surfaceRect() const;
  void relayout();

  ExpansionTileCardOptions _options;
  bool _expanded = false;
  qreal _value = 0;  // the controller: 0 collapsed, 1 expanded
  QVariantAnimation* _controller;
  Header* _header;
  Arrow* _arrow;
  QWidget* _bodySlot;
  QWidget* _body;
};
