// Runs the fake service on loopback for trying the real program by hand and for start-up measurements.
// Stores the fake's address as the base information in the settings of the current HOME, so that the
// program's first request of a run already goes to the fake, then serves until SIGTERM or SIGINT.
//
//   zarvo_fake_service_runner [--home DIR] [--stall-guest-login MS] [--token TOKEN] [--port-file PATH]
//                             [--connect-nodes N]
//
// With --home the settings go to a home of their own in DIR (made when missing) instead, and the runner
// prints the command that starts the client in that home: the try-out then leaves the user's own settings,
// data folder and keyring alone (the command names no session bus, so the client keeps its login in a
// file of DIR), and the client uses a helper daemon under DIR/root instead of installing one.
// With --token the program starts as a signed-in user (the fake's user refresh answers a member).
// With --connect-nodes the area list is a large one (20 areas, about 5,000 nodes, about 1 MB) whose first
// game and first video area hold N nodes on loopback that answer the latency probe and accept the
// helper daemon's connection, so that a connect from the home page goes all the way to "已连接".
#include <sys/socket.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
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

// `text` as one word of a POSIX shell command.
QString shellWord(const QString& text) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
  if (plain.match(text).hasMatch()) return text;
  QString quoted = text;
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The surroundings of a home of its own in `dir`: the home, its XDG folders, no session bus (so no keyring)
// and a helper daemon under `dir`/root. Set for this process, and printed for the client's command.
// ZARVO_DAEMON_ROOT comes last.
QList<std::pair<QByteArray, QString>> privateHome(const QString& dir) {
  return {
      {"HOME", dir},
      {"XDG_CONFIG_HOME", dir + QStringLiteral("/.config")},
      {"XDG_DATA_HOME", dir + QStringLiteral("/.local/share")},
      {"XDG_CACHE_HOME", dir + QStringLiteral("/.cache")},
      {"DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=") + dir + QStringLiteral("/no-session-bus")},
      {"ZARVO_DAEMON_ROOT", dir + QStringLiteral("/root")}};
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
  parser.addOption({QStringLiteral("home"),
                    QStringLiteral("Store the address in a home of its own in DIR and print the command that "
                                   "starts the client there."),
                    QStringLiteral("dir")});
  parser.process(app);

  QList<std::pair<QByteArray, QString>> home;
  if (parser.isSet(QStringLiteral("home"))) {
    const QString dir = QDir(parser.value(QStringLiteral("home"))).absolutePath();
    if (!QDir().mkpath(dir)) {
      std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
      return 1;
    }
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    home = privateHome(dir);
    for (const auto& [name, value] : home) qputenv(name.constData(), value.toLocal8Bit());
  }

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
  if (!home.isEmpty()) {
    QStringList command;
    for (const auto& [name, value] : home) command << QString::fromLatin1(name) + u'=' + shellWord(value);
    command << shellWord(QCoreApplication::applicationDirPath() + QStringLiteral("/zarvo_desktop"));
    const QString daemonRoot = home.last().second;
    std::printf(
        "Serving until Ctrl-C. Start the client against it with:\n  %s\n"
        "and, for connecting, a helper daemon under the same root:\n  ZARVO_DAEMON_ROOT=%s %s\n",
        qPrintable(command.join(u' ')), qPrintable(shellWord(daemonRoot)),
        qPrintable(shellWord(QCoreApplication::applicationDirPath() + QStringLiteral("/zarvo_helperd"))));
  }
  std::fflush(stdout);

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
  }
  return app.exec();
}
