#include "engine/standard_codec.h"

#include <QStringDecoder>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>
#include <QtEndian>
#include <cstring>
#include <limits>

namespace engine {

MethodResult MethodResult::success(const QVariant& value) {
  MethodResult r;
  r.kind = Kind::Success;
  r.value = value;
  return r;
}

MethodResult MethodResult::error(const QString& code, const QString& message, const QVariant& details) {
  MethodResult r;
  r.kind = Kind::Error;
  r.errorCode = code;
  r.errorMessage = message;
  r.errorDetails = details;
  return r;
}

MethodResult MethodResult::notImplemented() {
  return MethodResult{};
}

namespace {

// Type tags of the wire format.
enum Tag : quint8 {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kDouble = 6,
  kString = 7,
  kList = 12,
  kMap = 13,
};

// Envelope markers.
constexpr quint8 kEnvelopeSuccess = 0;
constexpr quint8 kEnvelopeError = 1;

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

// ---- writing ----

class Writer {
 public:
  QByteArray bytes;

  void putByte(quint8 b) { bytes.append(char(b)); }

  template <typename T>
  void putLittleEndian(T value) {
    char buf[sizeof(T)];
    qToLittleEndian(value, buf);
    bytes.append(buf, sizeof(T));
  }

  // Sizes: one byte below 254, else 254 + uint16, else 255 + uint32.
  void putSize(quint32 size) {
    if (size < 254) {
      putByte(quint8(size));
    } else if (size <= 0xffff) {
      putByte(254);
      putLittleEndian<quint16>(quint16(size));
    } else {
      putByte(255);
      putLittleEndian<quint32>(size);
    }
  }

  bool putString(const QString& s, QString* error) {
    const QByteArray utf8 = s.toUtf8();
    if (qsizetype(utf8.size()) > qsizetype(std::numeric_limits<quint32>::max())) {
      setError(error, QStringLiteral("text too long"));
      return false;
    }
    putByte(kString);
    putSize(quint32(utf8.size()));
    bytes.append(utf8);
    return true;
  }

  void putInt32(qint32 v) {
    putByte(kInt32);
    putLittleEndian<qint32>(v);
  }
  void putInt64(qint64 v) {
    putByte(kInt64);
    putLittleEndian<qint64>(v);
  }

  bool putValue(const QVariant& value, int depth, QString* error) {
    if (depth > StandardCodec::kMaxDepth) {
      setError(error, QStringLiteral("nesting deeper than %1").arg(StandardCodec::kMaxDepth));
      return false;
    }
    if (!value.isValid()) {
      putByte(kNull);
      return true;
    }
    switch (value.typeId()) {
      case QMetaType::Nullptr:
        putByte(kNull);
        return true;
      case QMetaType::Bool:
        putByte(value.toBool() ? kTrue : kFalse);
        return true;
      case QMetaType::Int:
      case QMetaType::Short:
      case QMetaType::UShort:
      case QMetaType::Char:
      case QMetaType::SChar:
      case QMetaType::UChar:
        putInt32(qint32(value.toInt()));
        return true;
      case QMetaType::LongLong:
      case QMetaType::Long:
      case QMetaType::UInt:
        putInt64(value.toLongLong());
        return true;
      case QMetaType::ULong:
      case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        if (u > qulonglong(std::numeric_limits<qint64>::max())) {
          setError(error, QStringLiteral("unsigned integer beyond the 64-bit signed range"));
          return false;
        }
        putInt64(qint64(u));
        return true;
      }
      case QMetaType::Double:
      case QMetaType::Float: {
        putByte(kDouble);
        const double d = value.toDouble();
        quint64 raw;
        std::memcpy(&raw, &d, sizeof raw);
        putLittleEndian<quint64>(raw);
        return true;
      }
      case QMetaType::QString:
        return putString(value.toString(), error);
      case QMetaType::QStringList: {
        const QStringList list = value.toStringList();
        putByte(kList);
        putSize(quint32(list.size()));
        for (const QString& s : list) {
          if (depth + 1 > StandardCodec::kMaxDepth) {
            setError(error, QStringLiteral("nesting deeper than %1").arg(StandardCodec::kMaxDepth));
            return false;
          }
          if (!putString(s, error)) return false;
        }
        return true;
      }
      case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        putByte(kList);
        putSize(quint32(list.size()));
        for (const QVariant& v : list) {
          if (!putValue(v, depth + 1, error)) return false;
        }
        return true;
      }
      case QMetaType::QVariantMap:
        return putMap(value.toMap(), depth, error);
      case QMetaType::QVariantHash: {
        // Written in key order so that equal hashes give equal bytes.
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) map.insert(it.key(), it.value());
        return putMap(map, depth, error);
      }
      default:
        setError(error, QStringLiteral("value of type %1 has no codec form")
                            .arg(QString::fromLatin1(value.metaType().name())));
        return false;
    }
  }

  bool putMap(const QVariantMap& map, int depth, QString* error) {
    putByte(kMap);
    putSize(quint32(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
      if (!putString(it.key(), error)) return false;
      if (!putValue(it.value(), depth + 1, error)) return false;
    }
    return true;
  }
};

// ---- reading ----

class Reader {
 public:
  explicit Reader(const QByteArray& bytes) : _data(bytes.constData()), _size(bytes.size()) {}

  bool atEnd() const { return _pos == _size; }
  qsizetype remaining() const { return _size - _pos; }
  const QString& error() const { return _error; }

  bool getByte(quint8* out) {
    if (remaining() < 1) return fail(QStringLiteral("unexpected end of data"));
    *out = quint8(_data[_pos++]);
    return true;
  }

  template <typename T>
  bool getLittleEndian(T* out) {
    if (remaining() < qsizetype(sizeof(T))) return fail(QStringLiteral("unexpected end of data"));
    *out = qFromLittleEndian<T>(_data + _pos);
    _pos += sizeof(T);
    return true;
  }

  bool getSize(quint32* out) {
    quint8 first;
    if (!getByte(&first)) return false;
    if (first < 254) {
      *out = first;
      return true;
    }
    if (first == 254) {
      quint16 v;
      if (!getLittleEndian(&v)) return false;
      *out = v;
      return true;
    }
    return getLittleEndian(out);
  }

  bool getStringBody(QString* out) {
    quint32 length;
    if (!getSize(&length)) return false;
    if (qsizetype(length) > remaining()) return fail(QStringLiteral("text length beyond the data"));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(_data + _pos, length));
    if (decoder.hasError()) return fail(QStringLiteral("text is not valid UTF-8"));
    _pos += length;
    *out = std::move(text);
    return true;
  }

  bool getString(QString* out) {
    quint8 tag;
    if (!getByte(&tag)) return false;
    if (tag != kString) return fail(QStringLiteral("expected text, found type tag %1").arg(tag));
    return getStringBody(out);
  }

  bool getValue(QVariant* out, int depth) {
    if (depth > StandardCodec::kMaxDepth) {
      return fail(QStringLiteral("nesting deeper than %1").arg(StandardCodec::kMaxDepth));
    }
    quint8 tag;
    if (!getByte(&tag)) return false;
    switch (tag) {
      case kNull:
        *out = QVariant();
        return true;
      case kTrue:
        *out = QVariant(true);
        return true;
      case kFalse:
        *out = QVariant(false);
        return true;
      case kInt32: {
        qint32 v;
        if (!getLittleEndian(&v)) return false;
        *out = QVariant(int(v));
        return true;
      }
      case kInt64: {
        qint64 v;
        if (!getLittleEndian(&v)) return false;
        *out = QVariant(qlonglong(v));
        return true;
      }
      case kDouble: {
        quint64 raw;
        if (!getLittleEndian(&raw)) return false;
        double d;
        std::memcpy(&d, &raw, sizeof d);
        *out = QVariant(d);
        return true;
      }
      case kString: {
        QString s;
        if (!getStringBody(&s)) return false;
        *out = QVariant(s);
        return true;
      }
      case kList: {
        quint32 count;
        if (!getSize(&count)) return false;
        // Every element takes at least one byte: a larger count cannot be honest.
        if (qsizetype(count) > remaining()) return fail(QStringLiteral("list length beyond the data"));
        QVariantList list;
        list.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
          QVariant v;
          if (!getValue(&v, depth + 1)) return false;
          list.append(std::move(v));
        }
        *out = QVariant(std::move(list));
        return true;
      }
      case kMap: {
        quint32 count;
        if (!getSize(&count)) return false;
        // Every entry takes at least three bytes (key tag, key length, value tag).
        if (qsizetype(count) > remaining() / 3) return fail(QStringLiteral("map size beyond the data"));
        QVariantMap map;
        for (quint32 i = 0; i < count; ++i) {
          QString key;
          if (!getString(&key)) return false;
          if (map.contains(key)) return fail(QStringLiteral("duplicate map key \"%1\"").arg(key));
          QVariant v;
          if (!getValue(&v, depth + 1)) return false;
          map.insert(key, std::move(v));
        }
        *out = QVariant(std::move(map));
        return true;
      }
      default:
        return fail(QStringLiteral("unknown type tag %1").arg(tag));
    }
  }

  bool expectEnd() {
    if (!atEnd()) return fail(QStringLiteral("%1 unexpected bytes after the value").arg(remaining()));
    return true;
  }

  bool fail(const QString& why) {
    if (_error.isEmpty()) _error = why;
    return false;
  }

 private:
  const char* _data;
  qsizetype _size;
  qsizetype _pos = 0;
  QString _error;
};

}  // namespace

std::optional<QByteArray> StandardCodec::encodeValue(const QVariant& value, QString* error) {
  Writer w;
  if (!w.putValue(value, 1, error)) return std::nullopt;
  return std::move(w.bytes);
}

std::optional<QVariant> StandardCodec::decodeValue(const QByteArray& bytes, QString* error) {
  Reader r(bytes);
  QVariant v;
  if (!r.getValue(&v, 1) || !r.expectEnd()) {
    setError(error, r.error());
    return std::nullopt;
  }
  return v;
}

std::optional<QByteArray> StandardCodec::encodeMethodCall(const MethodCall& call, QString* error) {
  Writer w;
  if (!w.putString(call.method, error) || !w.putValue(call.arguments, 1, error)) return std::nullopt;
  return std::move(w.bytes);
}

std::optional<MethodCall> StandardCodec::decodeMethodCall(const QByteArray& bytes, QString* error) {
  Reader r(bytes);
  MethodCall call;
  if (!r.getString(&call.method) || !r.getValue(&call.arguments, 1) || !r.expectEnd()) {
    setError(error, r.error());
    return std::nullopt;
  }
  return call;
}

std::optional<QByteArray> StandardCodec::encodeSuccessEnvelope(const QVariant& value, QString* error) {
  Writer w;
  w.putByte(kEnvelopeSuccess);
  if (!w.putValue(value, 1, error)) return std::nullopt;
  return std::move(w.bytes);
}

std::optional<QByteArray> StandardCodec::encodeErrorEnvelope(const QString& code, const QString& message,
                                                             const QVariant& details, QString* error) {
  Writer w;
  w.putByte(kEnvelopeError);
  if (!w.putString(code, error) || !w.putString(message, error) || !w.putValue(details, 1, error)) {
    return std::nullopt;
  }
  return std::move(w.bytes);
}

std::optional<MethodResult> StandardCodec::decodeEnvelope(const QByteArray& bytes, QString* error) {
  Reader r(bytes);
  quint8 marker;
  if (!r.getByte(&marker)) {
    setError(error, r.error());
    return std::nullopt;
  }
  MethodResult result;
  bool ok = false;
  if (marker == kEnvelopeSuccess) {
    result.kind = MethodResult::Kind::Success;
    ok = r.getValue(&result.value, 1);
  } else if (marker == kEnvelopeError) {
    result.kind = MethodResult::Kind::Error;
    ok = r.getString(&result.errorCode) && r.getString(&result.errorMessage) &&
         r.getValue(&result.errorDetails, 1);
  } else {
    r.fail(QStringLiteral("unknown envelope marker %1").arg(marker));
  }
  if (!ok || !r.expectEnd()) {
    setError(error, r.error());
    return std::nullopt;
  }
  return result;
}

}  // namespace engine
