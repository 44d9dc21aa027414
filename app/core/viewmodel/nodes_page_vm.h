#pragma once
#include "core/common/base_view_model.h"

// Which node list the node-list page shows: 0 game lines, 1 video lines.
class NodesPageVM : public BaseViewModel {
  Q_OBJECT
 public:
  // Starts on the game list in the game-like modes (1 and 21), on the video list otherwise.
  NodesPageVM();

  int nodeType() const { return _nodeType; }
  // Stores and notifies only when the value changes.
  void setNodeType(int type);

 private:
  int _nodeType;
};
