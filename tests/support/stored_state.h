#pragma once
// What a later run of the program would find: the settings and the credential store read afresh, and
// the log files.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include "core/utils/app_paths.h"
#include "core/utils/logger_util.h"
#include "core/utils/sp_util.h"

namespace test_support {

struct StoredAfresh {
  QString token;
  qint64 proxyMode = 0;
};

inline StoredAfresh storedAfresh() {
  SpUtil fresh;
  bool ready = false;
  fresh.init([&] { ready = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ready; }, 10000)) << "settings did not open";
  return {fresh.getString(QStringLiteral("token")), fresh.getProxyMode()};
}

// Today's log file, after this process's pending entries were written.
inline QByteArray todaysLog() {
  LoggerUtil::instance().flush();
  QFile file(AppPaths::logDir() + "/" + MyLogOutput::fileName(QDate::currentDate(), ".txt"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The text of every log file kept (today's and yesterday's), after this process's pending entries.
inline QString logText() {
  LoggerUtil::instance().flush();
  QString text;
  for (const QFileInfo& f : QDir(AppPaths::logDir()).entryInfoList({QStringLiteral("*.txt")}, QDir::Files)) {
    QFile file(f.filePath());
    if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
  }
  return text;
}

}  // namespace test_support
