#pragma once
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

#include "engine/method_channel.h"

struct NodeInfoEntity;

// A failure of an awaited channel call: the host lacks the method, answered with an error, or answered
// with a value of the wrong type.
struct ChannelError {
  QString code;
  QString message;
};

// The app logic's only way to the daemon: every connection command is one call on the method channel
// "mac_native_plugin". "buildProxy", "stop", "reconn" and "setProxyMode" are sent without waiting for the
// answer; "start", "queryProcessCode" and "doping" are awaited and answer through callbacks on the UI loop.
class OpenConnectManager {
 public:
  using ErrorCallback = std::function<void(const ChannelError&)>;
  static inline const QString channelName = QStringLiteral("mac_native_plugin");

  static OpenConnectManager& instance();

  // Creates the hidden data folder when missing. False (with `error`) when it cannot be created.
  bool loadLib(QString* error = nullptr);
  // Sends "buildProxy" for the node; nothing when no user is stored.
  void openConnectLib(const NodeInfoEntity& node);
  // The daemon's answer to "start" (0: started), or nothing. Answers are read as the 64-bit integers they
  // are: a value above 32 bits must not wrap to a code the screens act on.
  void startConnectLib(std::function<void(std::optional<qint64>)> onResult, ErrorCallback onError = {});
  void stopConnectLib();
  void reconnConnectLib();
  void setProxyMode(int mode);
  // The process code; a null answer counts as 0.
  void getProcessCode(std::function<void(qint64)> onResult, ErrorCallback onError = {});
  // The process code as the host answered it: nothing when the daemon gave no answer (the host has lost it,
  // or it did not answer in time), which a daemon that is there never does.
  void queryProcessCode(std::function<void(std::optional<qint64>)> onResult, ErrorCallback onError = {});
  // The daemon's speed test of a JSON list of latency records; its answer is the same kind of list.
  void doPing(const QString& model, std::function<void(std::optional<QString>)> onResult,
              ErrorCallback onError = {});

  // The argument map of "buildProxy" for a node, or nothing when no user is stored.
  static std::optional<QVariantMap> buildProxyArguments(const NodeInfoEntity& node);

 private:
  OpenConnectManager();
  void invokeAwaited(const QString& method, const QVariant& arguments,
                     std::function<void(const QVariant&)> onValue, ErrorCallback onError);

  engine::MethodChannel _channel;
};
