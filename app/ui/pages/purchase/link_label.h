#pragma once
#include <QLabel>

#include "ui/widget/tap_tracker.h"

// A text (or picture) that reacts to a tap: a press and a release inside it. The account and purchase
// pages' links and text buttons.
class LinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit LinkLabel(const QString& text = {}, QWidget* parent = nullptr);

  // A plain text in `pixelSize` and `argb` (0xAARRGGBB) on a transparent background.
  static LinkLabel* text(const QString& text, int pixelSize, quint32 argb, QWidget* parent = nullptr);

 Q_SIGNALS:
  void tapped();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TapTracker _tap;
};

// A plain area that reacts to a tap anywhere inside it, children included (they let the pointer through).
class TapArea : public QWidget {
  Q_OBJECT
 public:
  explicit TapArea(QWidget* parent = nullptr);
  // Makes `child` pass the pointer through to this area.
  static void adopt(QWidget* child);

 Q_SIGNALS:
  void tapped();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TapTracker _tap;
};

// The style sheet of a label: colour (0xAARRGGBB), pixel size, optional bold, transparent background.
QString labelStyle(quint32 argb, int pixelSize, bool bold = false);
