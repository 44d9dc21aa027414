#include "core/viewmodel/nodes_page_vm.h"

#include "core/common/constants.h"
#include "core/utils/sp_util.h"

NodesPageVM::NodesPageVM() : _nodeType(ProxyMode::isGameLike(SpUtil::instance().getProxyMode()) ? 0 : 1) {}

void NodesPageVM::setNodeType(int type) {
  if (type == _nodeType) return;
  _nodeType = type;
  notifyListeners();
}
