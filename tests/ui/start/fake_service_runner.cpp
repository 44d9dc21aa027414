// Runs the fake service on loopback for trying the real program by hand and for start-up measurements.
// Stores the fake's address as the base information in the settings of the current HOME, so that the
// program's first request of a run already goes to the fake, then serves until SIGTERM or SIGINT.
//
//   zarvo_fake_service_runner [--stall-guest-login MS] [--token TOKEN] [--port-file PATH]
//                             [--connect-nodes N]
//
// With --token the program starts as a signed-in user (the fake's user refresh answers a member).
// With --connect-nodes the area list is a large one (20 areas, about 5,000 nodes, about 1 MB) whose first
// game and first video area hold N nodes on loopback that answer the latency probe and accept the
// helper daemon's connection, so that a connect from the home page goes all the way to "已连接".
#include <sys/socket.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/utils/sp_util.h"
#include "fakes/fake_service.h"
#include "ipc/udp_responder.h"

namespace {
int signalPipe[2] = {-1, -1};
void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}
// Ten game and ten video areas of 250 nodes each; the first of each kind holds the loopback nodes instead.
Json largeAreaList(const std::vector<quint16>& pingPorts, quint16 nodePort) {
  Json areas = Json::object();
  int nodeId = 1;
  for (const char* kind : {"games", "videos"}) {
    Json list = Json::array();
    for (int a = 0; a < 10; ++a) {
      Json nodes = Json::array();
      const bool loopback = a == 0;
      const int count = loopback ? int(pingPorts.size()) : 250;
      for (int n = 0; n < count; ++n, ++nodeId) {
        Json node = Json::object();
        node["nodeId"] = nodeId;
        node["nodeName"] = "香港 HK-" + std::to_string(nodeId) + " 游戏专线";
        node["nodeIP"] = loopback
                             ? std::string("127.0.0.1")
                             : "203.0." + std::to_string(nodeId / 250) + "." + std::to_string(nodeId % 250);
        node["nodePort"] = loopback ? nodePort : 443;
        node["pingPort"] = loopback ? pingPorts[size_t(n)] : 8899;
        node["vipLevel"] = 0;
        node["nodeType"] = kind[0] == 'g' ? 1 : 0;
        node["nodeStatus"] = 1;
        node["vendorType"] = 2;
        node["weight"] = nodeId % 10;
        node["mill"] = nodeId % 300;
        nodes.push_back(std::move(node));
      }
      Json area = Json::object();
      area["areaId"] = a + (kind[0] == 'g' ? 0 : 100);
      area["areaName"] = std::string("亚洲区域 ") + kind + " " + std::to_string(a);
      area["areaIconUrl"] = "";
      area["nodes"] = std::move(nodes);
      list.push_back(std::move(area));
    }
    areas[kind] = std::move(list);
  }
  return areas;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The program's settings: organisation "zarvo", application "zarvo_desktop".
  QCoreApplication::setOrganizationName(QStringLiteral("zarvo"));
  QCoreApplication::setApplicationName(QStringLiteral("zarvo_desktop"));

  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({QStringLiteral("stall-guest-login"),
                    QStringLiteral("Answer the guest login only after MS."), QStringLiteral("ms")});
  parser.addOption(
      {QStringLiteral("token"), QStringLiteral("Store this login token."), QStringLiteral("token")});
  parser.addOption({QStringLiteral("port-file"), QStringLiteral("Write the base address to this file."),
                    QStringLiteral("path")});
  parser.addOption({QStringLiteral("connect-nodes"),
                    QStringLiteral("Serve a large area list with N loopback nodes that can be connected."),
                    QStringLiteral("n")});
  parser.process(app);

  FakeService fake;
  if (!fake.start()) {
    std::fprintf(stderr, "cannot bind a loopback port\n");
    return 1;
  }
  if (parser.isSet(QStringLiteral("stall-guest-login")))
    fake.setReply(QStringLiteral("/api/app/auth/login_guest"),
                  FakeReply::stall(
                      std::chrono::milliseconds(parser.value(QStringLiteral("stall-guest-login")).toInt())));

  // Loopback nodes: probe answers from a thread of their own, and a port that accepts connections.
  std::unique_ptr<testing_udp::UdpResponders> pingNodes;
  QTcpServer nodePort;
  if (parser.isSet(QStringLiteral("connect-nodes"))) {
    const int count = std::max(1, parser.value(QStringLiteral("connect-nodes")).toInt());
    pingNodes = std::make_unique<testing_udp::UdpResponders>(
        std::vector<testing_udp::NodeSpec>(size_t(count), testing_udp::NodeSpec::after(0)));
    if (!nodePort.listen(QHostAddress::LocalHost, 0)) {
      std::fprintf(stderr, "cannot bind a loopback port for the nodes\n");
      return 1;
    }
    QObject::connect(&nodePort, &QTcpServer::newConnection, &nodePort, [&nodePort] {
      while (QTcpSocket* socket = nodePort.nextPendingConnection())
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
    std::vector<quint16> ports;
    for (size_t i = 0; i < pingNodes->size(); ++i) ports.push_back(pingNodes->port(i));
    fake.setData(QStringLiteral("/api/app/client/area_list"), largeAreaList(ports, nodePort.serverPort()));
  }

  auto& sp = SpUtil::instance();
  sp.init();
  if (!QTest::qWaitFor([&] { return sp.isOpen(); }, 10000)) {
    std::fprintf(stderr, "settings did not open\n");
    return 1;
  }
  BaseInfoEntity info;
  info.apiUrls = QList<QString>{fake.baseUrl(), fake.baseUrl()};
  sp.setBaseInfo(info);
  if (parser.isSet(QStringLiteral("token"))) {
    bool stored = false;
    sp.putString(QStringLiteral("token"), parser.value(QStringLiteral("token")), [&] { stored = true; });
    if (!QTest::qWaitFor([&] { return stored; }, 10000)) std::fprintf(stderr, "the token was not stored\n");
  }
  sp.flushPreferences();

  if (parser.isSet(QStringLiteral("port-file"))) {
    QFile out(parser.value(QStringLiteral("port-file")));
    if (out.open(QIODevice::WriteOnly)) out.write(fake.baseUrl().toUtf8() + '\n');
  }
  std::printf("%s\n", qPrintable(fake.baseUrl()));
  std::fflush(stdout);

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
  }
  return app.exec();
}
