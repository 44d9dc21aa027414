#include "core/utils/logger_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "core/utils/app_paths.h"
#include "core/utils/fd_write.h"
#include "core/utils/serial_queue.h"
#include "core/utils/stack_trace.h"

using namespace std::chrono;

// ---------------------------------------------------------------------------------------------------------
// LogEnvironment

LogEnvironment::TimePoint LogEnvironment::now() const {
  return clock ? clock() : system_clock::now();
}

QDateTime LogEnvironment::local(TimePoint time) const {
  const qint64 ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  return timeZone ? QDateTime::fromMSecsSinceEpoch(ms, *timeZone) : QDateTime::fromMSecsSinceEpoch(ms);
}

// ---------------------------------------------------------------------------------------------------------
// LogPrinter

const QString LogPrinter::colorPrefix = QStringLiteral("\x1b[38;5;196m");
const QString LogPrinter::colorSuffix = QStringLiteral("\x1b[0m");

LogPrinter::LogPrinter(LogEnvironment::TimePoint start, const LogEnvironment& environment)
    : _start(start), _environment(environment) {}

namespace {

// H:MM:SS.micros, hours unbounded.
QString elapsedText(microseconds elapsed) {
  const QString sign = elapsed.count() < 0 ? QStringLiteral("-") : QString();
  const qint64 us = std::abs(elapsed.count());
  const qint64 seconds = us / 1000000;
  return QStringLiteral("%1%2:%3:%4.%5")
      .arg(sign)
      .arg(seconds / 3600)
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'))
      .arg(us % 1000000, 6, 10, QLatin1Char('0'));
}

}  // namespace

QStringList LogPrinter::format(const QString& text, const QStringList& frames,
                               LogEnvironment::TimePoint time) const {
  const QString top = QStringLiteral("┌") + QString(lineLength - 1, QChar(u'─'));
  const QString middle = QStringLiteral("├") + QString(lineLength - 1, QChar(u'┄'));
  const QString bottom = QStringLiteral("└") + QString(lineLength - 1, QChar(u'─'));

  QStringList lines{top};
  const auto shown = std::min<qsizetype>(frames.size(), methodCount);
  for (qsizetype i = 0; i < shown; ++i) lines << QStringLiteral("│ #%1   %2").arg(i).arg(frames[i]);
  if (shown > 0) lines << middle;
  lines << QStringLiteral("│ %1 (+%2)")
               .arg(_environment.local(time).time().toString(QStringLiteral("HH:mm:ss.zzz")),
                    elapsedText(duration_cast<microseconds>(time - _start)));
  lines << middle;
  for (const QString& piece : text.split(QLatin1Char('\n'))) lines << QStringLiteral("│ ⛔ ") + piece;
  lines << bottom;

  for (QString& line : lines) line = colorPrefix + line + colorSuffix;
  return lines;
}

// ---------------------------------------------------------------------------------------------------------
// MyLogOutput

MyLogOutput::MyLogOutput(QString suffix, const LogEnvironment& environment)
    : fileSuffix(std::move(suffix)), _environment(environment), _queue(std::make_unique<SerialQueue>()) {}

MyLogOutput::~MyLogOutput() {
  _queue.reset();
  closeSink();
}

void MyLogOutput::flush() {
  _queue->drain();
}

bool MyLogOutput::flush(std::chrono::steady_clock::time_point deadline) {
  return _queue->drain(deadline);
}

void MyLogOutput::post(std::function<void()> task) {
  _queue->post(std::move(task));
}

QString MyLogOutput::fileName(const QDate& date, const QString& suffix) {
  return QStringLiteral("%1-%2-%3%4").arg(date.year()).arg(date.month()).arg(date.day()).arg(suffix);
}

void MyLogOutput::printLine(const QString& line) {
  std::lock_guard lock(_consoleMutex);
  if (_environment.console) {
    _environment.console(line);
  } else {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
  }
}

void MyLogOutput::output(const QStringList& lines, LogEnvironment::TimePoint time) {
  for (const QString& line : lines) printLine(line);
  // The folder is asked for here, on the calling thread; the worker only touches files.
  const QString appDataDir = _environment.appDataDir ? _environment.appDataDir() : AppPaths::appDataDir();
  _queue->post([this, lines, time, appDataDir] { _logToFile(lines, time, appDataDir); });
}

void MyLogOutput::_logToFile(const QStringList& lines, LogEnvironment::TimePoint time,
                             const QString& appDataDir) {
  QStringList stripped;
  stripped.reserve(lines.size());
  for (const QString& line : lines) {
    stripped << line.mid(LogPrinter::colorPrefix.size(),
                         line.size() - LogPrinter::colorPrefix.size() - LogPrinter::colorSuffix.size());
  }
  _write(stripped, time, appDataDir);
}

void MyLogOutput::_write(const QStringList& lines, LogEnvironment::TimePoint time,
                         const QString& appDataDir) {
  if (_dir.isEmpty() || !QFileInfo::exists(_dir)) {
    if (appDataDir.isEmpty()) return;
    _dir = AppPaths::logDir(appDataDir);
    if (!QDir().mkpath(_dir)) return;
  }

  const QString path = _getFileLogPath(_environment.local(time).date());
  const QByteArray nativePath = QFile::encodeName(path);
  const bool created = !QFileInfo::exists(path);
  // A new day's file, and also a writer left on another file (clock or zone changes): appending to a file
  // that retention may delete would lose entries.
  if (created || _sink < 0 || _sinkPath != path) {
    closeSink();
    _sink = ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (_sink >= 0) _sinkPath = path;
    if (_sink >= 0 && created) printLine(QStringLiteral("logger path: ") + path);
  }

  if (_sink >= 0) {
    // One write of the whole entry, so entries never interleave; a short write is continued.
    const QByteArray data = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    if (!writeAll(_sink, data)) closeSink();  // the next entry opens the file again
  }

  _deleteLogFile(_dir, time);
}

QString MyLogOutput::_getFileLogPath(const QDate& date) const {
  return _dir + QLatin1Char('/') + fileName(date, fileSuffix);
}

void MyLogOutput::_deleteLogFile(const QString& folderPath, LogEnvironment::TimePoint time) {
  const QString today = fileName(_environment.local(time).date(), fileSuffix);
  const QString previous = fileName(_environment.local(time - hours(24)).date(), fileSuffix);
  const QFileInfoList entries =
      QDir(folderPath).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (entry.fileName() == today || entry.fileName() == previous) continue;
    if (entry.isDir() && !entry.isSymLink()) {
      QDir(folderPath).rmdir(entry.fileName());  // only when empty, as a plain delete would
    } else {
      QFile::remove(entry.absoluteFilePath());
    }
  }
}

namespace {

// Up to `length` bytes of `fd` from `offset`; fewer when the file ends sooner or a read fails.
QByteArray readAt(int fd, qint64 offset, qint64 length) {
  QByteArray data(length, Qt::Uninitialized);
  qint64 got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, data.data() + got, size_t(length - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  data.truncate(got);
  return data;
}

// An owner-only file without a name, in `folder`. Where the file system has no unnamed files, a named one
// is unlinked at once; a program ended in between leaves that name, which is no day's file name, to the
// log folder's retention.
int unnamedFile(const QString& folder) {
  const QByteArray native = QFile::encodeName(folder);
  const int fd = ::open(native.constData(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  QByteArray name = native + "/.upload-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.constData());
  return named;
}

}  // namespace

QString LogSnapshot::copyPath() const {
  return QStringLiteral("/proc/self/fd/%1").arg(copy);
}

LogSnapshot MyLogOutput::snapshot(const QString& filePath) {
  LogSnapshot snapshot;
  const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return snapshot;
  snapshot.exists = true;
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  const QByteArray content = statted ? readAt(fd, 0, st.st_size) : QByteArray();
  ::close(fd);
  if (!statted) return snapshot;
  snapshot.device = st.st_dev;
  snapshot.inode = st.st_ino;
  snapshot.size = content.size();
  // Beside the file, where the day's content already is.
  const int copy = unnamedFile(QFileInfo(filePath).absolutePath());
  if (copy >= 0 && !writeAll(copy, content)) {
    ::close(copy);
    return snapshot;
  }
  snapshot.copy = copy;
  return snapshot;
}

bool MyLogOutput::removeSnapshotPart(const QString& filePath, const LogSnapshot& snapshot) {
  const QByteArray nativePath = QFile::encodeName(filePath);
  const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  // Something other than a file in its place (a folder) can be neither written nor replaced by the logger.
  const bool statted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool copied =
      statted && st.st_dev == snapshot.device && st.st_ino == snapshot.inode && st.st_size >= snapshot.size;
  const QByteArray kept = copied ? readAt(fd, snapshot.size, st.st_size - snapshot.size) : QByteArray();
  ::close(fd);
  if (!statted) return false;
  if (!copied) return true;
  if (kept.size() != st.st_size - snapshot.size) return false;

  // The kept part goes to a new file that then takes the day file's name in one step. Its own name is no
  // day's file name: a program ended before the rename leaves it to the retention.
  const QFileInfo file(filePath);
  const QByteArray newPath =
      QFile::encodeName(file.absolutePath() + QStringLiteral("/.") + file.fileName()) + ".XXXXXX";
  if (!replaceFile(nativePath, newPath, kept, st.st_mode & 0777)) return false;
  closeSink();  // the writer still holds the replaced file; the next entry opens the new one
  return true;
}

void MyLogOutput::closeSink() {
  if (_sink >= 0) ::close(_sink);
  _sink = -1;
  _sinkPath.clear();
}

// ---------------------------------------------------------------------------------------------------------
// LoggerUtil

LoggerUtil& LoggerUtil::instance() {
  static LoggerUtil logger;
  return logger;
}

LoggerUtil::LoggerUtil(LogEnvironment environment) : _environment(std::move(environment)) {}

LoggerUtil::~LoggerUtil() = default;

void LoggerUtil::_init() {
  if (_output) return;
  _printer = std::make_unique<LogPrinter>(_environment.now(), _environment);
  _output = std::make_unique<MyLogOutput>(QStringLiteral(".txt"), _environment);
}

// Not inlined, so the captured stack starts with this frame and then the caller's.
__attribute__((noinline)) void LoggerUtil::e(const QString& message) {
  const QStringList frames = StackTrace::capture(0, methodCount);
  std::lock_guard lock(_mutex);
  _init();
  const auto time = _environment.now();
  _output->output(_printer->format(tag + QStringLiteral(": ") + message, frames, time), time);
}

void LoggerUtil::flush() {
  std::lock_guard lock(_mutex);
  if (_output) _output->flush();
}

bool LoggerUtil::flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(_mutex, std::defer_lock);
  // A logging thread that holds the lock past the deadline must not hold the caller too.
  if (!lock.try_lock_until(deadline)) return false;
  return !_output || _output->flush(deadline);
}

void LoggerUtil::_post(std::function<void(MyLogOutput&)> task) {
  std::lock_guard lock(_mutex);
  _init();
  MyLogOutput* output = _output.get();  // lives as long as its worker
  output->post([output, task = std::move(task)] { task(*output); });
}

void LoggerUtil::takeSnapshot(const QString& filePath, std::function<void(const LogSnapshot&)> done) {
  _post([filePath, done = std::move(done)](MyLogOutput&) {
    const LogSnapshot snapshot = MyLogOutput::snapshot(filePath);
    postTo(qApp, [done, snapshot] {
      if (done) done(snapshot);
    });
  });
}

void LoggerUtil::dropSnapshot(const LogSnapshot& snapshot) {
  if (snapshot.copy < 0) return;
  // The last descriptor of a large copy frees its blocks as it closes: not on the UI thread.
  _post([copy = snapshot.copy](MyLogOutput&) { ::close(copy); });
}

void LoggerUtil::removeSnapshotPart(const QString& filePath, const LogSnapshot& snapshot,
                                    std::function<void(bool)> done) {
  _post([filePath, snapshot, done = std::move(done)](MyLogOutput& output) {
    const bool ok = output.removeSnapshotPart(filePath, snapshot);
    postTo(qApp, [done, ok] {
      if (done) done(ok);
    });
  });
}
