#include "core/common/open_connect_manager.h"

#include <QDir>

#include "core/common/constants.h"
#include "core/model/account_entities.h"
#include "core/model/area_entities.h"
#include "core/utils/app_paths.h"
#include "core/utils/platform.h"
#include "core/utils/sp_util.h"
#include "engine/engine.h"

OpenConnectManager& OpenConnectManager::instance() {
  static OpenConnectManager manager;
  return manager;
}

OpenConnectManager::OpenConnectManager() : _channel(engine::Engine::instance().messenger(), channelName) {}

bool OpenConnectManager::loadLib(QString* error) {
  const QString folder = AppPaths::hiddenDataDir(Platform::applicationSupportDirectory());
  if (QDir(folder).exists() || QDir().mkpath(folder)) return true;
  if (error) *error = QStringLiteral("cannot create the data folder %1").arg(folder);
  return false;
}

std::optional<QVariantMap> OpenConnectManager::buildProxyArguments(const NodeInfoEntity& node) {
  const SpUtil& sp = SpUtil::instance();
  const std::optional<UserInfoEntity> user = sp.getUserInfo();
  if (!user) return std::nullopt;
  const engine::DeviceInfo device = Platform::deviceInfo();
  const QString folder = Platform::applicationSupportDirectory();
  const QString proxy = QStringLiteral("openc://%1:%2")
                            .arg(node.nodeIP.value_or(QString()))
                            .arg(node.nodePort ? QString::number(*node.nodePort) : QString());
  // The host takes every value as text; a stored user without a name sends the empty text.
  return QVariantMap{
      {QStringLiteral("proxy"), proxy},
      {QStringLiteral("userName"), user->userName.value_or(QString())},
      {QStringLiteral("pwd"), sp.getPassword()},
      {QStringLiteral("logLevel"), QStringLiteral("debug")},
      {QStringLiteral("gameDomainPath"), folder + Constants::kLibGameDomainPath},
      {QStringLiteral("gameIpPath"), folder + Constants::kLibGameIpPath},
      {QStringLiteral("videoDomainPath"), folder + Constants::kLibVideoDomainPath},
      {QStringLiteral("videoIpPath"), folder + Constants::kLibVideoIpPath},
      {QStringLiteral("uniqueId"), device.systemGuid},
      {QStringLiteral("device"), device.model},
      {QStringLiteral("gfwIn"), QStringLiteral("1")},
      {QStringLiteral("smartMode"), QString::number(ProxyMode::forDaemon(sp.getProxyMode()))},
  };
}

void OpenConnectManager::openConnectLib(const NodeInfoEntity& node) {
  if (auto arguments = buildProxyArguments(node))
    _channel.invokeMethod(QStringLiteral("buildProxy"), *arguments);
}

void OpenConnectManager::stopConnectLib() {
  _channel.invokeMethod(QStringLiteral("stop"));
}

void OpenConnectManager::reconnConnectLib() {
  _channel.invokeMethod(QStringLiteral("reconn"));
}

void OpenConnectManager::setProxyMode(int mode) {
  _channel.invokeMethod(QStringLiteral("setProxyMode"),
                        QVariantMap{{QStringLiteral("mode"), QString::number(mode)}});
}

void OpenConnectManager::invokeAwaited(const QString& method, const QVariant& arguments,
                                       std::function<void(const QVariant&)> onValue, ErrorCallback onError) {
  _channel.invokeMethod(method, arguments,
                        [method, onValue = std::move(onValue),
                         onError = std::move(onError)](const engine::MethodResult& result) {
                          switch (result.kind) {
                            case engine::MethodResult::Kind::Success:
                              onValue(result.value);
                              return;
                            case engine::MethodResult::Kind::Error:
                              if (onError) onError({result.errorCode, result.errorMessage});
                              return;
                            case engine::MethodResult::Kind::NotImplemented:
                              if (onError)
                                onError({QStringLiteral("MissingPluginException"),
                                         QStringLiteral("No implementation found for method %1 on channel %2")
                                             .arg(method, channelName)});
                              return;
                          }
                        });
}

namespace {
bool isInteger(const QVariant& v) {
  const int type = v.typeId();
  return type == QMetaType::Int || type == QMetaType::LongLong;
}

ChannelError typeError(const QString& method, const QVariant& value) {
  return {
      QStringLiteral("type-error"),
      QStringLiteral("%1 answered %2, not an integer").arg(method, QString::fromLatin1(value.typeName()))};
}
}  // namespace

void OpenConnectManager::startConnectLib(std::function<void(std::optional<qint64>)> onResult,
                                         ErrorCallback onError) {
  invokeAwaited(
      QStringLiteral("start"), {},
      [onResult, onError](const QVariant& value) {
        if (value.isNull()) return onResult(std::nullopt);
        if (!isInteger(value)) {
          if (onError) onError(typeError(QStringLiteral("start"), value));
          return;
        }
        onResult(value.toLongLong());
      },
      onError);
}

void OpenConnectManager::getProcessCode(std::function<void(qint64)> onResult, ErrorCallback onError) {
  queryProcessCode(
      [onResult = std::move(onResult)](std::optional<qint64> code) { onResult(code.value_or(0)); },
      std::move(onError));
}

void OpenConnectManager::queryProcessCode(std::function<void(std::optional<qint64>)> onResult,
                                          ErrorCallback onError) {
  invokeAwaited(
      QStringLiteral("queryProcessCode"), {},
      [onResult, onError](const QVariant& value) {
        if (value.isNull()) return onResult(std::nullopt);
        if (!isInteger(value)) {
          if (onError) onError(typeError(QStringLiteral("queryProcessCode"), value));
          return;
        }
        onResult(value.toLongLong());
      },
      onError);
}

void OpenConnectManager::doPing(const QString& model, std::function<void(std::optional<QString>)> onResult,
                                ErrorCallback onError) {
  invokeAwaited(
      QStringLiteral("doping"), QVariantMap{{QStringLiteral("model"), model}, {QStringLiteral("isProxy"), 0}},
      [onResult](const QVariant& value) {
        if (value.isNull()) return onResult(std::nullopt);
        onResult(value.toString());
      },
      onError);
}
