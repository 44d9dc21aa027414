// Round trips of "queryProcessCode" through the whole stack, one at a time: the App's connection manager
// on the main event loop, the method channel, the host thread's handler, the daemon client's thread, the
// Unix socket, the real helper daemon process, and back to the main event loop. Three partial paths show
// where the time goes: the channel hops alone (the host answers at once), the daemon client alone (called
// directly, no channel), and a plain blocking socket speaking the daemon protocol.
//
// Each iteration is one round trip timed by hand (steady clock, from the call to the App's callback).
// Besides the mean, every benchmark reports the median, 90th and 99th percentile and the maximum in
// microseconds as counters. The number of round trips is fixed:
//
//   channel_roundtrip_bench [--roundtrips=N] [--helperd=PATH] [benchmark flags]
//
// N defaults to 5000. The daemon binary defaults to the zarvo_helperd of this build.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/common/open_connect_manager.h"
#include "engine/engine.h"
#include "ipc/daemon_protocol.h"
#include "support/headless_env.h"
#include "support/host_daemon_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Setup {
  int roundTrips = 5000;
  QString helperd = QStringLiteral(ZARVO_HELPERD_PATH);
  test_support::HelperdProcess* daemon = nullptr;
  test_support::HostChannelStack* host = nullptr;
  bool failed = false;
};

Setup& setup() {
  static Setup s;
  return s;
}

// Marks the benchmark failed; the program then exits non-zero.
void fail(benchmark::State& state, const char* why) {
  setup().failed = true;
  state.SkipWithError(why);
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs the main event loop until finish() is called or, failing that, until nothing moved for ten seconds
// (one timer for the whole run, so no timer is armed per round trip).
class MainLoopWaiter {
 public:
  MainLoopWaiter() {
    _watchdog.setInterval(10000);
    QObject::connect(&_watchdog, &QTimer::timeout, &_loop, [this] {
      if (_progress == _progressAtLastTick) {
        _stalled = true;
        _loop.quit();
      }
      _progressAtLastTick = _progress;
    });
    _watchdog.start();
  }

  // Called from the callback that ends the wait.
  void finish() {
    ++_progress;
    _loop.quit();
  }
  // False when the wait stalled.
  bool wait() {
    if (!_stalled) _loop.exec();
    return !_stalled;
  }

 private:
  QEventLoop _loop;
  QTimer _watchdog;
  quint64 _progress = 0;
  quint64 _progressAtLastTick = ~quint64(0);
  bool _stalled = false;
};

// Median, 90th and 99th percentile (nearest rank) and maximum of the samples, in microseconds.
void reportPercentiles(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto rank = [&](double p) {
    const size_t index = size_t(std::max(1.0, std::ceil(p * double(samples.size())))) - 1;
    return samples[std::min(index, samples.size() - 1)] * 1e6;
  };
  state.counters["p50_us"] = rank(0.50);
  state.counters["p90_us"] = rank(0.90);
  state.counters["p99_us"] = rank(0.99);
  state.counters["max_us"] = samples.back() * 1e6;
}

// The whole path, from OpenConnectManager::getProcessCode to its callback on the main event loop.
void BM_ProcessCodeRoundTrip(benchmark::State& state) {
  Setup& s = setup();
  MainLoopWaiter waiter;
  std::optional<int> code;
  std::optional<QString> failure;
  Clock::time_point answeredAt;
  auto onResult = [&](int value) {
    answeredAt = Clock::now();
    code = value;
    waiter.finish();
  };
  auto onError = [&](const ChannelError& e) {
    failure = e.code + QStringLiteral(": ") + e.message;
    waiter.finish();
  };
  auto roundTrip = [&]() -> bool {
    code.reset();
    OpenConnectManager::instance().getProcessCode(onResult, onError);
    return waiter.wait() && !failure && code.has_value();
  };

  // The first call connects the daemon client; a few more warm the caches.
  for (int i = 0; i < 20; ++i) {
    if (!roundTrip()) {
      fail(state, "the warm-up round trip failed");
      return;
    }
  }
  const int lossesBefore = s.host->connectionLosses.load();
  // An unanswered query also yields 0 (null counts as idle), so the daemon is asked directly first.
  if (!s.host->client.queryProcessCode()) {
    fail(state, "the daemon does not answer");
    return;
  }

  std::vector<double> samples;
  samples.reserve(size_t(state.max_iterations));
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!roundTrip()) break;
    const double elapsed = seconds(answeredAt - start);
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed);
  }
  if (failure || !code) {
    fail(state, failure ? qPrintable(*failure) : "a round trip stalled");
    return;
  }
  if (*code != 0) fail(state, "the idle daemon answered a process code other than 0");
  if (s.host->connectionLosses.load() != lossesBefore) fail(state, "the daemon connection was lost");
  if (!s.host->client.queryProcessCode()) fail(state, "the daemon stopped answering");
  reportPercentiles(state, std::move(samples));
}

// The channel hops alone: main loop -> host thread -> main loop, the host answering at once.
void BM_ChannelHopsOnly(benchmark::State& state) {
  engine::BinaryMessenger messenger;
  host::HostThread hostThread;
  engine::MethodChannel channel(&messenger, QStringLiteral("bench_echo"));
  channel.setMethodCallHandler([](const engine::MethodCall&, engine::MethodResponder r) { r.success(0); },
                               hostThread.context());
  MainLoopWaiter waiter;
  std::optional<engine::MethodResult> result;
  Clock::time_point answeredAt;
  auto roundTrip = [&]() -> bool {
    result.reset();
    channel.invokeMethod(QStringLiteral("queryProcessCode"), {}, [&](const engine::MethodResult& r) {
      answeredAt = Clock::now();
      result = r;
      waiter.finish();
    });
    return waiter.wait() && result && result->isSuccess();
  };
  for (int i = 0; i < 20; ++i) roundTrip();

  std::vector<double> samples;
  samples.reserve(size_t(state.max_iterations));
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!roundTrip()) {
      fail(state, "a channel round trip failed");
      return;
    }
    const double elapsed = seconds(answeredAt - start);
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed);
  }
  reportPercentiles(state, std::move(samples));
}

// The daemon client alone, called on the main thread as the host thread calls it (blocking).
void BM_DaemonClientOnly(benchmark::State& state) {
  host::XPCClient& client = setup().host->client;
  for (int i = 0; i < 20; ++i) client.queryProcessCode();

  std::vector<double> samples;
  samples.reserve(size_t(state.max_iterations));
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::optional<qint64> code = client.queryProcessCode();
    const double elapsed = seconds(Clock::now() - start);
    if (code != std::optional<qint64>(0)) {
      fail(state, "the daemon did not answer 0");
      return;
    }
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed);
  }
  reportPercentiles(state, std::move(samples));
}

// A plain blocking socket speaking the daemon protocol: the floor set by the kernel and the daemon.
void BM_PlainSocketToDaemon(benchmark::State& state) {
  const QByteArray path = QFile::encodeName(setup().daemon->socketPath());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (fd >= 0) ::close(fd);
    fail(state, "cannot connect to the daemon");
    return;
  }
  ipc::FrameReader reader;
  qint64 nextId = 1;
  // Sends one query and reads until its reply; log frames are skipped.
  auto roundTrip = [&]() -> std::optional<QString> {
    ipc::Call call;
    call.op = ipc::Operation::QueryProcessCode;
    call.id = nextId++;
    const QByteArray frame = ipc::encodeFrame(ipc::encodeCall(call));
    if (::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size())
      return std::nullopt;
    char buffer[4096];
    QByteArray payload;
    for (;;) {
      const ipc::FrameReader::Status status = reader.next(&payload);
      if (status == ipc::FrameReader::Status::Error) return std::nullopt;
      if (status == ipc::FrameReader::Status::Frame) {
        const std::optional<ipc::DaemonMessage> m = ipc::decodeDaemonMessage(payload);
        if (!m) return std::nullopt;
        if (m->kind == ipc::DaemonMessage::Kind::Reply && m->id == *call.id) return m->text;
        continue;
      }
      const ssize_t n = ::read(fd, buffer, sizeof(buffer));
      if (n <= 0) return std::nullopt;
      reader.append(QByteArray(buffer, int(n)));
    }
  };
  for (int i = 0; i < 20; ++i) roundTrip();

  std::vector<double> samples;
  samples.reserve(size_t(state.max_iterations));
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::optional<QString> text = roundTrip();
    const double elapsed = seconds(Clock::now() - start);
    if (text != std::optional<QString>(QStringLiteral("0"))) {
      fail(state, "the daemon did not answer 0");
      break;
    }
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed);
  }
  ::close(fd);
  reportPercentiles(state, std::move(samples));
}

// Takes --roundtrips=N and --helperd=PATH out of the arguments.
bool takeOwnFlags(int* argc, char** argv) {
  Setup& s = setup();
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--roundtrips=", 0) == 0) {
      s.roundTrips = std::atoi(arg.c_str() + std::strlen("--roundtrips="));
      if (s.roundTrips <= 0) {
        std::fprintf(stderr, "--roundtrips needs a positive number\n");
        return false;
      }
    } else if (arg.rfind("--helperd=", 0) == 0) {
      s.helperd = QString::fromLocal8Bit(arg.c_str() + std::strlen("--helperd="));
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!takeOwnFlags(&argc, argv)) return 2;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  test_support::prepareHeadlessEnvironment();
  // The App's event loop is a GUI application's, as in the program.
  QApplication app(argc, argv);

  Setup& s = setup();
  test_support::HelperdProcess daemon(s.helperd);
  QString error;
  if (!daemon.start(&error)) {
    std::fprintf(stderr, "channel_roundtrip_bench: %s\n", qPrintable(error));
    return 1;
  }
  test_support::HostChannelStack host(engine::Engine::instance().messenger(), daemon.socketPath());
  s.daemon = &daemon;
  s.host = &host;

  for (auto* b : {benchmark::RegisterBenchmark("ProcessCodeRoundTrip", BM_ProcessCodeRoundTrip),
                  benchmark::RegisterBenchmark("ChannelHopsOnly", BM_ChannelHopsOnly),
                  benchmark::RegisterBenchmark("DaemonClientOnly", BM_DaemonClientOnly),
                  benchmark::RegisterBenchmark("PlainSocketToDaemon", BM_PlainSocketToDaemon)}) {
    b->Iterations(s.roundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);
  }
  const size_t ran = benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return ran > 0 && !s.failed ? 0 : 1;
}
