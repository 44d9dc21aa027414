#pragma once
// A daemon that answers nothing: every query comes back empty and every command does nothing. Tests
// override the few calls they care about.
#include <QString>
#include <optional>

#include "host/daemon_commands.h"

namespace test_support {

class NullDaemonCommands : public host::DaemonCommands {
 public:
  std::optional<QString> getVersion() override { return std::nullopt; }
  void checkDNS() override {}
  std::optional<qint64> buildProxy(const QString&, const QString&, const QString&, const QString&,
                                   const QString&, const QString&, const QString&, const QString&,
                                   const QString&, const QString&, qint64, qint64) override {
    return std::nullopt;
  }
  std::optional<qint64> start() override { return std::nullopt; }
  void stop() override {}
  void reconn() override {}
  std::optional<qint64> queryProcessCode() override { return std::nullopt; }
  void setSmartMode(qint64) override {}
  std::optional<QString> doPing(const QString&, qint64) override { return std::nullopt; }
  std::optional<qint64> setIPRule(const QString&, qint64, qint64) override { return std::nullopt; }
  std::optional<qint64> setDomainRule(const QString&, qint64, qint64) override { return std::nullopt; }
  std::optional<qint64> upBandwidth() override { return std::nullopt; }
  std::optional<qint64> downBandwidth() override { return std::nullopt; }
};

}  // namespace test_support
