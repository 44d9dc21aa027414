#pragma once
#include <QList>
#include <memory>
#include <optional>

#include "core/model/area_entities.h"
#include "ui/pages/placeholder_page.h"

// Stands in for the node-list page until it is built: takes its arguments and refreshes.
class NodesPage : public PlaceholderPage {
 public:
  struct Arguments {
    std::shared_ptr<ResultAreaEntity> area;
    std::optional<NodeInfoEntity> selectNode;
    QList<NodeInfoEntity> gameOtherNode;
  };
  explicit NodesPage(QWidget* parent = nullptr) : PlaceholderPage(QStringLiteral("NodesPage"), parent) {}
  void setArguments(const Arguments& arguments) { _arguments = arguments; }
  const Arguments& arguments() const { return _arguments; }
  void refresh() {}

 private:
  Arguments _arguments;
};
