#include "host/system_log.h"

#include <QMutex>

#include <syslog.h>
#include <cstdio>

namespace host {

void writeSystemLog(const QString& line) {
  const QByteArray utf8 = line.toUtf8();
  syslog(LOG_NOTICE, "%s", utf8.constData());
}

void writeStandardOutput(const QString& line) {
  static QMutex mutex;
  const QByteArray utf8 = line.toUtf8() + '\n';
  QMutexLocker lock(&mutex);
  std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
  std::fflush(stdout);
}

QString quotedForm(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += u'"';
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    switch (u) {
      case u'"':
        out += QStringLiteral("\\\"");
        break;
      case u'\\':
        out += QStringLiteral("\\\\");
        break;
      case u'\0':
        out += QStringLiteral("\\0");
        break;
      case u'\t':
        out += QStringLiteral("\\t");
        break;
      case u'\n':
        out += QStringLiteral("\\n");
        break;
      case u'\r':
        out += QStringLiteral("\\r");
        break;
      default:
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
          out += QStringLiteral("\\u{%1}").arg(uint(u), 0, 16);
        else
          out += c;
    }
  }
  out += u'"';
  return out;
}

}  // namespace host
