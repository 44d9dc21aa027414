#pragma once
#include <QWidget>

#include "ui/widget/tap_tracker.h"

// The content of the mode dialog: a white rounded box with the title and three rows (video lines, game
// lines, global mode), each tappable over its whole width. The selection marks show the mode given at
// construction. A tap emits rowTapped with 0 (video), 1 (game) or 2 (global).
class ProxyModeDialog : public QWidget {
  Q_OBJECT
 public:
  enum Row { video = 0, game = 1, global = 2 };

  explicit ProxyModeDialog(qint64 proxyMode, QWidget* parent = nullptr);

 Q_SIGNALS:
  void rowTapped(int row);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One row of the mode dialog.
class ProxyModeRow : public QWidget {
  Q_OBJECT
 public:
  ProxyModeRow(const QString& iconAsset, const QString& name, const QString& description, bool selected,
               QWidget* parent = nullptr);
  bool selected() const { return _selected; }

 Q_SIGNALS:
  void tapped();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool _selected;
  TapTracker _tap;
};
