#pragma once
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/common/event_bus.h"
#include "core/model/area_entities.h"
#include "ui/pages/nodes/node_switch.h"
#include "ui/widget/page_storage.h"

class ExpansionItemWidget;
class ExpansionTileCard;
class QScrollArea;
class QTimer;
class QVBoxLayout;

// The areas a node list shows: one list ("games" or "videos") of the shared area result. The records
// stay where they are, so a node changed here (speed-test results, extra game lines) is changed for every
// holder of the result; the page only fixes how many areas it shows, when it is created.
class AreaListRef {
 public:
  AreaListRef() = default;
  AreaListRef(std::shared_ptr<ResultAreaEntity> result, std::string_view listName);

  int size() const { return _count; }
  bool isEmpty() const { return _count == 0; }
  // The area at `index`, or null when the shared list no longer has it.
  AreaInfoEntity* at(int index) const;
  AreaInfoEntity* first() const { return at(0); }
  const std::shared_ptr<ResultAreaEntity>& sharedResult() const { return _result; }

 private:
  std::shared_ptr<ResultAreaEntity> _result;
  std::string_view _listName;
  int _count = 0;
};

// One of the two node lists of the node-list page: a card per area with a row per node. A tap on a row
// switches the running connection to that node through the daemon (stop, wait until no connection runs,
// build the new one, wait until it is up); the card's "测速" button has the daemon measure the latency of
// the area's nodes. `GameNodePage` and `MovieNodePage` are the two kinds.
//
// The page keeps its state while the other list or another tab is shown; its listeners and its switch
// poll end when it is deactivated (`deactivate`, or destruction). The switch itself (`NodeSwitch`) is
// shared with the other list.
class NodeListPage : public QWidget {
  Q_OBJECT
 public:
  struct Kind {
    const char* listName;  // "games" or "videos"
    QString defaultTitle;  // card title of an area without a name
    QString logPrefix;     // console line of a switch event
    bool listensToExtraLines;
  };
  struct Options {
    // Period of the process-code polls of a node switch of the page's own (below).
    int switchPollMs = 1000;
    // The switch the page shares with the other list, so that one switch runs at a time across both; null:
    // the page has one of its own.
    NodeSwitch* nodeSwitch = nullptr;
  };

  NodeListPage(const Kind& kind, std::shared_ptr<ResultAreaEntity> area,
               std::optional<NodeInfoEntity> selectNode, Options options, QWidget* parent = nullptr);
  ~NodeListPage() override;

  // Starts a switch of the running connection to `node`, in place of any switch under way in either list;
  // returns once the polling is set up.
  void _switchNode(const NodeInfoEntity& node);
  // The speed test of area `index` (the card's "测速" button).
  void speedTest(int index);
  // Unregisters the listeners and ends a switch poll.
  void deactivate();
  // Builds the cards again from the current area records (rows keep their state).
  void rebuild();
  // Rebuilds once the current event has been handled.
  void scheduleRebuild();

  const AreaListRef& areas() const { return _areas; }
  const std::optional<NodeInfoEntity>& selectNode() const { return _selectNode; }
  bool isTesting() const { return _isTesting; }
  // A switch runs, started from this list or the other.
  bool isSwitching() const;
  // The live row of a node id, or null.
  ExpansionItemWidget* rowFor(qint64 nodeId) const;
  QList<ExpansionTileCard*> cards() const { return _cards; }

 private:
  QWidget* buildCard(int index, QSet<qint64>& used);
  QWidget* buildTitle(int index);
  ExpansionItemWidget* rowForNode(const NodeInfoEntity& node, QSet<qint64>& used);
  void onRowTapped(ExpansionItemWidget* row);
  void finishSpeedTest(int index, const QSet<qint64>& requested, const std::optional<QString>& answer);
  bool isSelectedId(qint64 nodeId) const;
  void listen(const QString& name, EventBus::Callback callback);

  void onSwitchNodeEvent(const std::any& argument);
  void onExtraLinesEvent(const std::any& argument);

  Kind _kind;
  Options _options;
  AreaListRef _areas;
  std::optional<NodeInfoEntity> _selectNode;
  // Rows by node id, created with their first build and reused by later builds.
  QHash<qint64, QPointer<ExpansionItemWidget>> _rowKeys;
  bool _isTesting = false;
  QPointer<NodeSwitch> _switch;
  bool _rebuildScheduled = false;
  QList<std::pair<QString, EventBus::Listener>> _listeners;

  PageStorage _pageStorage;
  QScrollArea* _scroll = nullptr;
  QWidget* _content = nullptr;
  QVBoxLayout* _column = nullptr;
  QList<ExpansionTileCard*> _cards;
};

// The game lines ("games" of the area result); also takes the extra game lines of "event_game_other_list".
class GameNodePage : public NodeListPage {
  Q_OBJECT
 public:
  GameNodePage(std::shared_ptr<ResultAreaEntity> area, std::optional<NodeInfoEntity> selectNode,
               Options options = {}, QWidget* parent = nullptr);
};

// The video lines ("videos" of the area result).
class MovieNodePage : public NodeListPage {
  Q_OBJECT
 public:
  MovieNodePage(std::shared_ptr<ResultAreaEntity> area, std::optional<NodeInfoEntity> selectNode,
                Options options = {}, QWidget* parent = nullptr);
};

// Removes the game-line copies (negative ids) from `nodes` and puts `extra` in front, in its order.
void replaceExtraLines(QList<NodeInfoEntity>& nodes, const QList<NodeInfoEntity>& extra);
// The list argument of "event_game_other_list", or nothing when the event carries none.
std::optional<QList<NodeInfoEntity>> extraLinesArgument(const std::any& argument);
