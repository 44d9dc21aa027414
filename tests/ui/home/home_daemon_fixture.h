#pragma once
// A home page through the whole stack: the real latency probe against UDP nodes on loopback, the fake
// service, the host's channel handler on its own thread, the daemon client and the helper daemon on a
// private socket, which counts a node as up once its TCP address answers.
#include <unistd.h>

#include <QTcpServer>
#include <QTemporaryDir>

#include "daemon/daemon_server.h"
#include "daemon/proxy_session.h"
#include "host/host_thread.h"
#include "host/native_method_handler.h"
#include "host/xpc_client.h"
#include "ipc/udp_responder.h"
#include "ui/home/home_page_fixture.h"

namespace home_test {

// A TCP port on loopback that refuses connections.
inline quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

class HomeWithDaemonTest : public FakeServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeServiceTest::SetUp());
    auto& sp = SpUtil::instance();
    sp.putString(QStringLiteral("token"), QStringLiteral("token-1"));
    sp.setPassword(QStringLiteral("pw"));
    sp.setProxyMode(0);
    UserInfoEntity user;
    user.userName = QStringLiteral("alice@example.com");
    user.vipLevel = 1;
    user.isGuest = 0;
    user.vipExpire = QDateTime::currentSecsSinceEpoch() + 3 * 86400;
    sp.setUserInfo(user);

    ASSERT_NO_FATAL_FAILURE(startDaemon());
    client = std::make_unique<host::XPCClient>(host::XPCClient::Options{
        socketPath(), std::chrono::milliseconds(3000), [](const QString&) {}, [](const QString&) {}});
    host::NativeMethodHandler::install(engine::Engine::instance().messenger(),
                                       std::make_shared<host::NativeMethodHandler>(
                                           [this]() -> host::DaemonCommands& { return *client; }, [] {}),
                                       hostThread.context());
  }

  void TearDown() override {
    page.reset();
    closeAllDialogs();
    LoadingOverlay::dismiss();
  }

  QString socketPath() const { return dir.filePath(QStringLiteral("helper.sock")); }
  void startDaemon() {
    helperd::DaemonOptions options;
    options.socketPath = socketPath();
    options.allowedUids = {::getuid()};
    options.connectTimeoutMs = connectTimeoutMs;
    daemon = std::make_unique<helperd::DaemonServer>(options);
    QString error;
    ASSERT_TRUE(daemon->listen(&error)) << error.toStdString();
  }

  // How long the daemon tries a node before it gives the attempt up.
  int connectTimeoutMs = 2000;
  QTemporaryDir dir;
  std::unique_ptr<helperd::DaemonServer> daemon;
  std::unique_ptr<host::XPCClient> client;
  host::HostThread hostThread;
  std::unique_ptr<HomePage> page;
};

}  // namespace home_test
