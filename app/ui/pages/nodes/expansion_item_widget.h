#pragma once
#include <QWidget>
#include <functional>
#include <optional>

#include "core/model/area_entities.h"
#include "ui/widget/tap_tracker.h"

class QVariantAnimation;

// One node row of the node lists: tag, name, load, latency (or a spinner while a speed test waits) and
// the selection mark. The row keeps its selection from creation on; only `ping` changes it afterwards.
// A click anywhere on the row calls `onTap`.
class ExpansionItemWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 42;

  ExpansionItemWidget(const NodeInfoEntity& node, bool isSelected, QWidget* parent = nullptr);

  // Rebuilds the row with the given selection and spinner state.
  void ping(bool selected, bool isPinging = false);
  // The node the row shows (a rebuild of the list hands the row the current record).
  void setNode(const NodeInfoEntity& node);
  const NodeInfoEntity& node() const { return _node; }
  void setOnTap(std::function<void()> onTap) { _onTap = std::move(onTap); }

  bool isSelected() const { return _isSelected; }
  bool isPinging() const { return _isPinging; }
  QString statusText() const { return _statusText; }
  int mill() const { return _mill; }
  // The name, load and latency texts as the row shows them.
  QString nameText() const { return displayName(_node); }
  QString latencyText() const;

  // Game-type nodes (nodeType 1) named after a video line show "游戏" and what follows the first "影音".
  static QString displayName(const NodeInfoEntity& node);
  // 1 "繁忙", 2 "火爆", anything else (also none) "空闲".
  static QString statusTextFor(const std::optional<qint64>& nodeStatus);
  // The shown latency: 80 % of the measured one, truncated; 0 when there is none.
  static int shownMill(const std::optional<qint64>& mill);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void recompute();

  NodeInfoEntity _node;
  bool _isSelected;
  bool _isPinging = false;
  QString _statusText = QStringLiteral("空闲");
  int _mill = 0;
  TapTracker _tap;
  std::function<void()> _onTap;
  QVariantAnimation* _spinner;
};
