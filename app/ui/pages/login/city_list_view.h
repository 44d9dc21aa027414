#pragma once
#include <QAbstractScrollArea>
#include <QList>
#include <QStringList>
#include <functional>

#include "core/model/service_entities.h"

class CityIndexBar;

// The rows of the area-code picker: "city code" in white. The indexed form also draws a group header
// above every entry whose `showGroupHeader` is set (and whose tag is not empty), keeps the current group's
// header pinned at the top while scrolling, and shows the index bar "A" to "Z" and "#" at its right edge;
// touching a letter scrolls to the first entry of that group.
class CityListView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 56;
  static constexpr int kHeaderHeight = 40;
  static const QStringList indexLetters;

  explicit CityListView(bool indexed, QWidget* parent = nullptr);

  void setEntries(const QList<CityCodeEntity>& entries);
  const QList<CityCodeEntity>& entries() const { return _entries; }
  bool indexed() const { return _indexed; }
  CityIndexBar* indexBar() const { return _indexBar; }

  // Whether a header is drawn above the entry.
  bool hasHeader(int index) const;
  // Top of the entry's row in the scrolled content (below its header, if any).
  int rowTop(int index) const;
  int contentHeight() const { return _contentHeight; }
  int scrollOffset() const;
  // Scrolls the first entry of `tag` (its header) to the top; false when no group has that tag.
  bool scrollToTag(const QString& tag);
  // The entry whose row is under a viewport point, -1 if none.
  int entryAt(const QPoint& pos) const;
  // The tag of the header pinned at the top at the current offset; empty when none is drawn.
  QString stickyTag() const;

 Q_SIGNALS:
  void entryTapped(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void relayout();
  // The entry whose block (header and row) contains the content y, -1 if none.
  int entryAtContentY(int y) const;
  void paintHeader(QPainter& p, const QString& tag, int y) const;

  bool _indexed;
  QList<CityCodeEntity> _entries;
  QList<int> _blockTops;  // top of each entry's header, or of its row when it has none
  int _contentHeight = 0;
  int _pressed = -1;
  CityIndexBar* _indexBar = nullptr;
};

// The letters at the right edge of the indexed list. Pressing or dragging over a letter calls `onLetter`.
class CityIndexBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 24;
  CityIndexBar(std::function<void(const QString&)> onLetter, QWidget* parent);
  // The letter at a point of the bar; empty outside the letters.
  QString letterAt(const QPoint& pos) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  qreal letterHeight() const;
  qreal lettersTop() const;
  void touch(const QPoint& pos);

  std::function<void(const QString&)> _onLetter;
  QString _current;
  bool _pressed = false;
};
