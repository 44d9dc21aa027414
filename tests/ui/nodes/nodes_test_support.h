#pragma once
// Shared pieces of the node-list tests: the fake daemon behind the method channel (up by default, with
// scripted process codes and speed-test answers), the window that hosts dialogs and the overlay, records
// and an event recorder.
#include <gtest/gtest.h>

#include "core/model/account_entities.h"
#include "core/model/area_entities.h"
#include "support/app_test_support.h"
#include "support/fake_channel_daemon.h"

namespace nodes_test {

using test_support::closeAllDialogs;
using test_support::DaemonCall;
using test_support::EventRecorder;
using test_support::openAlerts;
using test_support::openSettings;

// The daemon with its connection up from the start.
class FakeDaemon : public test_support::FakeDaemon {
 public:
  FakeDaemon() : test_support::FakeDaemon(2) {}
};

inline QWidget& hostWindow() {
  return test_support::hostWindow(622, 580);
}

inline NodeInfoEntity node(qint64 id, const QString& name, const QString& ip, qint64 nodeType = 0) {
  NodeInfoEntity n;
  n.nodeId = id;
  n.nodeName = name;
  n.nodeIP = ip;
  n.nodePort = 20000 + id;
  n.pingPort = 30000 + id;
  n.nodeType = nodeType;
  return n;
}

inline AreaInfoEntity area(qint64 id, const std::optional<QString>& name,
                           const QList<NodeInfoEntity>& nodes) {
  AreaInfoEntity a;
  a.areaId = id;
  a.areaName = name;
  a.areaIconUrl = QString();
  a.nodes = nodes;
  return a;
}

inline UserInfoEntity user(qint64 vipLevel) {
  UserInfoEntity u;
  u.userId = 7;
  u.userName = QStringLiteral("alice@example.com");
  u.vipLevel = vipLevel;
  u.isGuest = 0;
  return u;
}

inline QList<qint64> idsOf(const std::optional<QList<NodeInfoEntity>>& nodes) {
  QList<qint64> out;
  if (nodes)
    for (const auto& n : *nodes) out.append(n.nodeId.value_or(0));
  return out;
}

}  // namespace nodes_test
