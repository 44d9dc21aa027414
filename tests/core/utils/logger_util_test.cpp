#include "core/utils/logger_util.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

using namespace std::chrono;
using TimePoint = LogEnvironment::TimePoint;

const QTimeZone kBerlin("Europe/Berlin");

// An instant given as Berlin wall-clock time plus microseconds.
TimePoint berlin(int y, int mo, int d, int h, int mi, int s = 0, int us = 0) {
  const QDateTime local(QDate(y, mo, d), QTime(h, mi, s), kBerlin);
  return TimePoint(milliseconds(local.toMSecsSinceEpoch()) + microseconds(us));
}

QString repeat(const QString& first, QChar rest) {
  return first + QString(119, rest);
}

// The snapshot of the file, as it arrives on the UI thread.
LogSnapshot snapshotOf(LoggerUtil& logger, const QString& path) {
  std::optional<LogSnapshot> snapshot;
  logger.takeSnapshot(path, [&](const LogSnapshot& s) { snapshot = s; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return snapshot.has_value(); }, 10000));
  return snapshot.value_or(LogSnapshot{});
}

// Whether the removal of the snapshot's part reported success (nothing when it never ended).
std::optional<bool> removeSnapshotPart(LoggerUtil& logger, const QString& path, const LogSnapshot& snapshot) {
  std::optional<bool> ok;
  logger.removeSnapshotPart(path, snapshot, [&](bool result) { ok = result; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ok.has_value(); }, 10000));
  return ok;
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LoggerUtilTest : public ::testing::Test {
 protected:
  LogEnvironment environment() {
    LogEnvironment env;
    env.clock = [this] {
      std::lock_guard lock(_mutex);
      return _now;
    };
    env.timeZone = kBerlin;
    env.appDataDir = [this] { return appData(); };
    env.console = [this](const QString& line) {
      std::lock_guard lock(_mutex);
      _console << line;
    };
    return env;
  }
  void setNow(TimePoint now) {
    std::lock_guard lock(_mutex);
    _now = now;
  }
  QStringList console() {
    std::lock_guard lock(_mutex);
    return _console;
  }
  QString appData() const { return _appDataOverride.isEmpty() ? _appData.path() : _appDataOverride; }
  QString logDir() const { return appData() + "/.qopmr_zarvo/log"; }
  QByteArray readLog(const QString& name) const {
    QFile file(logDir() + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  void writeLog(const QString& name, const QByteArray& content) const {
    QDir().mkpath(logDir());
    QFile file(logDir() + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  QStringList logFiles() const {
    QStringList names = QDir(logDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
  }

  QTemporaryDir _appData;
  QString _appDataOverride;  // a folder of the test's own choosing, in place of _appData
  std::mutex _mutex;
  TimePoint _now;
  QStringList _console;
};

TEST_F(LoggerUtilTest, EntryIsBoxedColouredAndStrippedInTheFile) {
  const QString prefix = "\x1b[38;5;196m";
  const QString suffix = "\x1b[0m";
  LoggerUtil logger(environment());
  setNow(berlin(2026, 1, 9, 14, 5, 7, 123456));
  logger.e("first\nsecond\nthird");
  setNow(berlin(2026, 1, 9, 15, 7, 10, 124245));
  logger.e("later");
  logger.flush();

  // The new file's path goes to the console only, from the file worker: its place among the lines varies.
  QStringList lines = console();
  EXPECT_EQ(lines.removeAll("logger path: " + logDir() + "/2026-1-9.txt"), 1);

  // Top, 5 frames, middle, time, middle, 3 message lines, bottom; then the second entry.
  ASSERT_EQ(lines.size(), 13 + 11);
  QStringList entry = lines.mid(0, 13);
  for (QString& line : entry) {
    ASSERT_TRUE(line.startsWith(prefix) && line.endsWith(suffix)) << line.toStdString();
    line = line.mid(11, line.size() - 15);
  }
  EXPECT_EQ(prefix.size(), 11);
  EXPECT_EQ(suffix.size(), 4);
  EXPECT_EQ(entry[0], repeat("┌", u'─'));
  EXPECT_EQ(entry[0].size(), 120);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(entry[1 + i].startsWith(QString("│ #%1   ").arg(i))) << entry[1 + i].toStdString();
  }
  // The logging code's own frames are gone: the stack starts at the entry point.
  EXPECT_TRUE(entry[1].startsWith("│ #0   LoggerUtil::e(")) << entry[1].toStdString();
  EXPECT_EQ(entry[6], repeat("├", u'┄'));
  EXPECT_EQ(entry[7], "│ 14:05:07.123 (+0:00:00.000000)");
  EXPECT_EQ(entry[8], repeat("├", u'┄'));
  EXPECT_EQ(entry[9], "│ ⛔ zarvo_desktop: first");
  EXPECT_EQ(entry[10], "│ ⛔ second");
  EXPECT_EQ(entry[11], "│ ⛔ third");
  EXPECT_EQ(entry[12], repeat("└", u'─'));

  // The second entry: time since the first entry of the run.
  EXPECT_EQ(lines[13 + 7], prefix + "│ 15:07:10.124 (+1:02:03.000789)" + suffix);
  EXPECT_EQ(lines[13 + 9], prefix + "│ ⛔ zarvo_desktop: later" + suffix);
  EXPECT_EQ(lines[13 + 10], lines[12]);

  // The file holds both entries, each line exactly the console line without its colour codes.
  QStringList expected;
  for (const QString& line : lines) expected << line.mid(11, line.size() - 15);
  EXPECT_EQ(QString::fromUtf8(readLog("2026-1-9.txt")), expected.join('\n') + '\n');
}

TEST_F(LoggerUtilTest, FileIsNamedAfterTheLocalDate) {
  struct Case {
    TimePoint now;
    const char* file;
  };
  // 00:30 in Berlin is still the previous day in UTC.
  for (const Case& c : {Case{berlin(2026, 1, 9, 0, 30), "2026-1-9.txt"},
                        Case{berlin(2026, 12, 10, 23, 59, 59), "2026-12-10.txt"}}) {
    SCOPED_TRACE(c.file);
    QDir(logDir()).removeRecursively();
    LoggerUtil logger(environment());
    setNow(c.now);
    logger.e("x");
    logger.flush();
    EXPECT_EQ(logFiles(), QStringList{c.file});
  }
}

TEST_F(LoggerUtilTest, KeepsOnlyTodayAndTheDateTwentyFourHoursEarlier) {
  struct Case {
    const char* name;
    TimePoint now;
    QStringList before;
    QStringList after;
  };
  const Case cases[] = {
      {"ordinary day",
       berlin(2026, 1, 10, 12, 0),
       {"2026-1-8.txt", "2026-1-9.txt", "2026-1-10.txt", "notes.log", ".hidden"},
       {"2026-1-10.txt", "2026-1-9.txt"}},
      // Spring forward: 24 hours before 00:30 on 30 March is 23:30 on 28 March.
      {"23-hour day",
       berlin(2026, 3, 30, 0, 30),
       {"2026-3-28.txt", "2026-3-29.txt"},
       {"2026-3-28.txt", "2026-3-30.txt"}},
      // Fall back: 24 hours before 23:30 on 25 October is still 25 October.
      {"25-hour day", berlin(2026, 10, 25, 23, 30), {"2026-10-24.txt", "2026-10-25.txt"}, {"2026-10-25.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(logDir()).removeRecursively();
    for (const QString& name : c.before) writeLog(name, "old\n");
    LoggerUtil logger(environment());
    setNow(c.now);
    logger.e("x");
    logger.flush();
    QStringList after = c.after;
    after.sort();
    EXPECT_EQ(logFiles(), after);
  }
}

TEST_F(LoggerUtilTest, FirstEntryOfARunAppendsToTodaysFile) {
  writeLog("2026-1-9.txt", "earlier run\n");
  LoggerUtil logger(environment());
  setNow(berlin(2026, 1, 9, 8, 0));
  logger.e("again");
  logger.flush();

  const QStringList lines = console();
  for (const QString& line : lines) EXPECT_FALSE(line.startsWith("logger path: "));
  QStringList expected;
  for (const QString& line : lines) expected << line.mid(11, line.size() - 15);
  EXPECT_EQ(QString::fromUtf8(readLog("2026-1-9.txt")), "earlier run\n" + expected.join('\n') + '\n');
}

TEST_F(LoggerUtilTest, FailedWriteDoesNotStopLaterEntries) {
  QFile blocker(_appData.path() + "/.qopmr_zarvo");  // a file where the folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  LoggerUtil logger(environment());
  setNow(berlin(2026, 1, 9, 8, 0));
  logger.e("lost");
  logger.flush();
  EXPECT_TRUE(logFiles().isEmpty());

  ASSERT_TRUE(blocker.remove());
  logger.e("kept");
  logger.flush();
  EXPECT_TRUE(readLog("2026-1-9.txt").contains("zarvo_desktop: kept"));
  EXPECT_FALSE(readLog("2026-1-9.txt").contains("lost"));
}

// The upload's trim: the part that a snapshot copied leaves the file, what the logger appended since
// stays, and the entries after it go to the file of that name, not to the one it replaced.
TEST_F(LoggerUtilTest, RemovingTheSnapshotPartKeepsWhatWasAppendedMeanwhile) {
  writeLog("2026-1-9.txt", "uploaded one\nuploaded two\n");
  const QString path = logDir() + "/2026-1-9.txt";
  LoggerUtil logger(environment());
  setNow(berlin(2026, 1, 9, 8, 0));
  logger.e("before the snapshot");  // the writer is open from here on

  const LogSnapshot snapshot = snapshotOf(logger, path);
  ASSERT_TRUE(snapshot.exists);
  ASSERT_GE(snapshot.copy, 0);
  const QByteArray copied = readFile(snapshot.copyPath());
  EXPECT_TRUE(copied.startsWith("uploaded one\nuploaded two\n"));
  EXPECT_TRUE(copied.contains("zarvo_desktop: before the snapshot"));
  EXPECT_EQ(copied.size(), snapshot.size);
  // The copy has no name beside the day's file.
  EXPECT_EQ(logFiles(), QStringList{"2026-1-9.txt"});

  logger.e("meanwhile");
  EXPECT_EQ(removeSnapshotPart(logger, path, snapshot), true);
  logger.e("after");
  logger.flush();
  logger.dropSnapshot(snapshot);

  const QByteArray left = readLog("2026-1-9.txt");
  EXPECT_FALSE(left.contains("uploaded one")) << left.toStdString();
  EXPECT_FALSE(left.contains("before the snapshot")) << left.toStdString();
  const auto meanwhile = left.indexOf("zarvo_desktop: meanwhile");
  const auto after = left.indexOf("zarvo_desktop: after");
  EXPECT_GE(meanwhile, 0) << left.toStdString();
  EXPECT_GT(after, meanwhile) << left.toStdString();
  EXPECT_TRUE(left.startsWith(QString(repeat("┌", u'─')).toUtf8() + '\n'));
  EXPECT_EQ(logFiles(), QStringList{"2026-1-9.txt"});
}

// A program killed while the trim writes the part it keeps loses no line: the day's file is still
// whole, and what the trim had begun goes with the next entry's retention. The system ends the child here
// by its file-size limit, which the write of the kept part crosses.
TEST_F(LoggerUtilTest, TrimKilledWhileWritingTheKeptPartLosesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child repeats this test up to the statement below: the same folder for both.
  _appDataOverride = QDir::homePath() + "/trim-killed";
  QDir(_appDataOverride).removeRecursively();
  QByteArray uploaded;
  for (int i = 0; i < 100; ++i) uploaded += "uploaded line " + QByteArray::number(i) + "\n";
  writeLog("2026-1-9.txt", uploaded);
  const QString path = logDir() + "/2026-1-9.txt";
  setNow(berlin(2026, 1, 9, 8, 0));
  std::optional<LoggerUtil> logger(std::in_place, environment());
  const LogSnapshot snapshot = snapshotOf(*logger, path);
  ASSERT_EQ(snapshot.size, uploaded.size());
  for (int i = 0; i < 10; ++i) logger->e(QStringLiteral("kept entry %1").arg(i));
  logger->flush();
  constexpr rlim_t limit = 4096;
  ASSERT_GT(readLog("2026-1-9.txt").size() - uploaded.size(), qsizetype(limit));

  auto trimUnderTheLimit = [&] {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    rlimit size{};
    ::getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &size);
    removeSnapshotPart(*logger, path, snapshot);
    std::_Exit(0);
  };
  EXPECT_EXIT(trimUnderTheLimit(), ::testing::KilledBySignal(SIGXFSZ), "");

  const QByteArray left = readLog("2026-1-9.txt");
  EXPECT_TRUE(left.startsWith(uploaded));
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(left.contains("zarvo_desktop: kept entry " + QByteArray::number(i))) << i;

  // This process's writer is on the file the child's run replaced: a new logger, as at the next start.
  logger.reset();
  LoggerUtil next(environment());
  next.e("next start");
  next.flush();
  EXPECT_EQ(logFiles(), QStringList{"2026-1-9.txt"});
  EXPECT_TRUE(readLog("2026-1-9.txt").contains("zarvo_desktop: next start"));
}

}  // namespace
