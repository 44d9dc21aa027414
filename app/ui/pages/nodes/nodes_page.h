#pragma once
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/common/event_bus.h"
#include "core/model/area_entities.h"
#include "ui/pages/nodes/node_list_page.h"
#include "ui/widget/tap_tracker.h"

class NodesPageVM;
class NodePager;

// One half of the game / video toggle above the node lists.
class NodeTypeToggle : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 83;
  static constexpr int kHeight = 30;

  NodeTypeToggle(const QString& text, bool roundLeft, std::function<void()> onTap, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return _selected; }
  QString text() const { return _text; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString _text;
  bool _roundLeft;
  bool _selected = false;
  TapTracker _tap;
  std::function<void()> _onTap;
};

// The "lines" tab of the main frame: the toggle "回国游戏" / "回国影音" over a horizontally paged view
// of the game lines (page 0) and the video lines (page 1). The game toggle is for game-and-video members
// only; a swipe changes the page without that check. The page puts the extra game lines (video nodes
// offered as game lines) in front of the first game area and keeps its state for the whole run. Both lists
// switch the line through the one switch the page owns, so a tap in either takes over a switch of the other.
class NodesPage : public QWidget {
  Q_OBJECT
 public:
  struct Arguments {
    std::shared_ptr<ResultAreaEntity> area;
    std::optional<NodeInfoEntity> selectNode;
    QList<NodeInfoEntity> gameOtherNode;
  };
  struct Options {
    NodeListPage::Options lists;
  };

  explicit NodesPage(QWidget* parent = nullptr);
  explicit NodesPage(Options options, QWidget* parent = nullptr);
  ~NodesPage() override;

  // The main frame hands the arguments over each time it shows the tab. The page sets itself up with the
  // first ones that carry an area result; later ones only bring the current extra game lines back to the
  // front of the first game area (the frame takes them out before each hand-over).
  void setArguments(const Arguments& arguments);
  const Arguments& arguments() const { return _arguments; }
  // Shows the list that matches the stored proxy mode.
  void refresh();

  // The toggles' taps and the membership dialog.
  void onGameToggleTapped();
  void onVideoToggleTapped();
  void _showSVIPDialog();

  NodesPageVM* vm() const { return _vm.get(); }
  const std::optional<NodeInfoEntity>& selectNode() const { return _selectNode; }
  const AreaListRef& games() const { return _games; }
  NodePager* pager() const { return _pager; }
  GameNodePage* gameNodePage() const { return _gamePage; }
  MovieNodePage* movieNodePage() const { return _moviePage; }

 private:
  void initState();
  void listen(const QString& name, EventBus::Callback callback);

  Options _options;
  Arguments _arguments;
  std::shared_ptr<NodesPageVM> _vm;
  bool _initialised = false;
  std::optional<NodeInfoEntity> _selectNode;
  AreaListRef _games;
  QList<std::pair<QString, EventBus::Listener>> _listeners;

  NodeTypeToggle* _gameToggle = nullptr;
  NodeTypeToggle* _videoToggle = nullptr;
  NodePager* _pager = nullptr;
  QPointer<GameNodePage> _gamePage;
  QPointer<MovieNodePage> _moviePage;
};
