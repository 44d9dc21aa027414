#include "core/api/single_pass_body.h"

#include <cstring>
#include <utility>

SinglePassBody::SinglePassBody(QByteArray data, QObject* parent) : QIODevice(parent), _data(std::move(data)) {
  open(QIODevice::ReadOnly);
}

qint64 SinglePassBody::readData(char* data, qint64 maxSize) {
  const qint64 count = qBound<qint64>(0, _data.size() - pos(), maxSize);
  if (count > 0) std::memcpy(data, _data.constData() + pos(), size_t(count));
  return count;
}

qint64 SinglePassBody::writeData(const char*, qint64) {
  return -1;
}
