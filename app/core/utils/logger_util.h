#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class SerialQueue;

// A private copy of a log file as it was at one moment, for sending it, and which part of which file it
// holds, for removing that part later. The copy has no name in any folder: the system frees it with its
// last descriptor, so nothing of it outlives the program, however that ends.
struct LogSnapshot {
  bool exists = false;  // the file was there
  int copy = -1;        // the copy's descriptor; -1 when the copy could not be made
  qint64 size = 0;      // bytes of the file that the copy holds
  quint64 device = 0;   // the file copied
  quint64 inode = 0;

  // Opens the copy, from this process, until the snapshot is dropped.
  QString copyPath() const;
};

// The clock, zone and console shared by the printer and the file output; tests pin them.
struct LogEnvironment {
  using TimePoint = std::chrono::system_clock::time_point;

  std::function<TimePoint()> clock;   // empty: the system clock
  std::optional<QTimeZone> timeZone;  // empty: the local time zone of the system
  // The application-support folder (asked on the UI thread); empty: AppPaths::appDataDir.
  std::function<QString()> appDataDir;
  // One console line (no line break); called from the UI thread and the file worker. Empty: stdout.
  std::function<void(const QString&)> console;

  TimePoint now() const;
  QDateTime local(TimePoint time) const;
};

// The boxed error entry: 120-character borders, up to 5 call-stack frames, local time and time since the
// printer was created, the message lines; every line wrapped in the error colour.
class LogPrinter {
 public:
  static constexpr int lineLength = 120;
  static constexpr int methodCount = 5;
  // ANSI 256-colour foreground 196 (11 characters) and reset (4 characters).
  static const QString colorPrefix;
  static const QString colorSuffix;

  LogPrinter(LogEnvironment::TimePoint start, const LogEnvironment& environment);

  QStringList format(const QString& text, const QStringList& frames, LogEnvironment::TimePoint time) const;

 private:
  LogEnvironment::TimePoint _start;
  const LogEnvironment& _environment;
};

// Prints an entry's lines to the console and appends them, without colour codes, to the file of the local
// day in the hidden data folder's "log" folder. File work runs on one worker thread, entry after entry;
// its failures stay there.
class MyLogOutput {
 public:
  MyLogOutput(QString fileSuffix, const LogEnvironment& environment);
  ~MyLogOutput();  // finishes the pending file writes

  void output(const QStringList& lines, LogEnvironment::TimePoint time);
  void flush();
  bool flush(std::chrono::steady_clock::time_point deadline);
  // Runs `task` on the file worker, after the entries output so far and before any later one.
  void post(std::function<void()> task);

  // File worker only (through post), so that no entry is appended in between.
  static LogSnapshot snapshot(const QString& filePath);
  bool removeSnapshotPart(const QString& filePath, const LogSnapshot& snapshot);

  const QString fileSuffix;

  // "<folder>/<year>-<month>-<day><suffix>", numbers without leading zeros.
  static QString fileName(const QDate& date, const QString& suffix);

 private:
  void printLine(const QString& line);
  // Worker thread from here on.
  void _logToFile(const QStringList& lines, LogEnvironment::TimePoint time, const QString& appDataDir);
  void _write(const QStringList& lines, LogEnvironment::TimePoint time, const QString& appDataDir);
  QString _getFileLogPath(const QDate& date) const;
  void _deleteLogFile(const QString& folderPath, LogEnvironment::TimePoint time);
  void closeSink();

  const LogEnvironment& _environment;
  std::mutex _consoleMutex;
  int _sink = -1;  // append-mode descriptor of _sinkPath
  QString _sinkPath;
  QString _dir;
  std::unique_ptr<SerialQueue> _queue;
};

// The app's logging facility: `e` prints a boxed entry to the console and appends it to today's log file.
// Only today's file and the file of the local date 24 hours earlier are kept.
class LoggerUtil {
 public:
  static LoggerUtil& instance();

  explicit LoggerUtil(LogEnvironment environment = {});
  ~LoggerUtil();  // finishes the pending file writes
  LoggerUtil(const LoggerUtil&) = delete;
  LoggerUtil& operator=(const LoggerUtil&) = delete;

  const QString tag = QStringLiteral("zarvo_desktop");
  const int methodCount = LogPrinter::methodCount;

  // Logs "<tag>: <message>" as an error entry. Returns at once; the file write happens in the background.
  void e(const QString& message);

  // Waits until every entry logged so far is in its file. For tests and shutdown.
  void flush();
  // As flush, but gives up at `deadline`; true when every entry is written.
  bool flush(std::chrono::steady_clock::time_point deadline);

  // The upload's work on a log file runs on the log file worker, after every entry logged so far is in its
  // file and before any later one, so it never interleaves with the logger's appends. The callbacks run
  // on the UI thread.
  //
  // Copies the file as it is now; `done` gets the snapshot (`exists` false when there is no file). The
  // copy stays open until the snapshot is handed to dropSnapshot.
  void takeSnapshot(const QString& filePath, std::function<void(const LogSnapshot&)> done);
  void dropSnapshot(const LogSnapshot& snapshot);
  // Removes from the file the part that the snapshot copied and keeps what was appended since. The kept
  // part replaces the file in one step, so a program ended at any point leaves either the whole file or
  // the kept part; later entries go to the new file. A file that is no longer the one copied (replaced,
  // or shorter) holds nothing of the copy. `done` gets whether the file is as it should be.
  void removeSnapshotPart(const QString& filePath, const LogSnapshot& snapshot,
                          std::function<void(bool)> done);

 private:
  void _init();
  void _post(std::function<void(MyLogOutput&)> task);

  LogEnvironment _environment;
  std::timed_mutex _mutex;  // entries from other threads stay whole and in order
  // The pipeline, created by the first entry of the run.
  std::unique_ptr<LogPrinter> _printer;
  std::unique_ptr<MyLogOutput> _output;
};
