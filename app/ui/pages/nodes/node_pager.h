#pragma once
#include <QList>
#include <QWidget>

class QTimer;
class QVariantAnimation;

// A horizontally paged view: each page as wide as the view, one shown at a time. A horizontal swipe
// (trackpad or tilt wheel) drags the pages and settles on the nearest one; `jumpToPage` changes the page
// at once. `pageChanged` reports every change of the shown page, however caused.
class NodePager : public QWidget {
  Q_OBJECT
 public:
  explicit NodePager(int initialPage, QWidget* parent = nullptr);

  // Appends a page (the pager takes it).
  void addPage(QWidget* page);
  // Puts `page` in place of the page at `index` (the old one is deleted).
  void replacePage(int index, QWidget* page);
  QWidget* page(int index) const { return _pages.value(index); }
  int count() const { return int(_pages.size()); }

  // The page shown (the nearest one while a swipe moves the pages).
  int currentPage() const { return _reported; }
  void jumpToPage(int index);

 Q_SIGNALS:
  void pageChanged(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void setOffset(qreal offset);
  void settle();
  void animateTo(int index);
  void layoutPages();

  QList<QWidget*> _pages;
  qreal _offset;          // in pages: 0 shows page 0, 1 page 1
  qreal _swipeStart = 0;  // where the current swipe began
  bool _swiping = false;
  int _reported;
  int _wheelNotches = 0;
  QTimer* _settleTimer;
  QVariantAnimation* _animation;
};
