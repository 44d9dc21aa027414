#include "engine/standard_codec.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <cmath>
#include <limits>

using engine::MethodCall;
using engine::MethodResult;
using engine::StandardCodec;

namespace {

// Deep equality that also insists on the same kind at every level (int32 stays int32, int64 stays int64).
bool sameValue(const QVariant& a, const QVariant& b) {
  if (a.isValid() != b.isValid()) return false;
  if (!a.isValid()) return true;
  if (a.typeId() != b.typeId()) return false;
  switch (a.typeId()) {
    case QMetaType::Double: {
      const double x = a.toDouble(), y = b.toDouble();
      if (std::isnan(x)) return std::isnan(y);
      return x == y && std::signbit(x) == std::signbit(y);
    }
    case QMetaType::QVariantList: {
      const QVariantList x = a.toList(), y = b.toList();
      if (x.size() != y.size()) return false;
      for (qsizetype i = 0; i < x.size(); ++i)
        if (!sameValue(x[i], y[i])) return false;
      return true;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap x = a.toMap(), y = b.toMap();
      if (x.keys() != y.keys()) return false;
      for (auto it = x.cbegin(); it != x.cend(); ++it)
        if (!sameValue(it.value(), y.value(it.key()))) return false;
      return true;
    }
    default:
      return a == b;
  }
}

QVariant nestedLists(int depth) {
  QVariant v = QVariant(1);
  for (int i = 1; i < depth; ++i) v = QVariantList{v};
  return v;
}

QByteArray hex(const char* text) {
  return QByteArray::fromHex(text);
}

struct RoundTripCase {
  const char* name;
  QVariant value;
};

}  // namespace

TEST(StandardCodec, ValuesRoundTripWithTheirKind) {
  QVariantMap nested{{"a", QVariantList{1, qlonglong(2), QVariantMap{{"中文键", QString("值")}}}},
                     {"", QVariant()},
                     {"b", false}};
  QVariantList many;
  for (int i = 0; i < 300; ++i) many.append(i % 3 == 0 ? QVariant(i) : QVariant(QString::number(i)));

  const RoundTripCase cases[] = {
      {"null", QVariant()},
      {"true", true},
      {"false", false},
      {"int32 zero", 0},
      {"int32 min", std::numeric_limits<qint32>::min()},
      {"int32 max", std::numeric_limits<qint32>::max()},
      {"small int64 stays int64", qlonglong(7)},
      {"int64 just above int32", qlonglong(std::numeric_limits<qint32>::max()) + 1},
      {"int64 just below int32", qlonglong(std::numeric_limits<qint32>::min()) - 1},
      {"int64 min", std::numeric_limits<qlonglong>::min()},
      {"int64 max", std::numeric_limits<qlonglong>::max()},
      {"double", 3.25},
      {"negative zero", -0.0},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"denormal", std::numeric_limits<double>::denorm_min()},
      {"empty text", QString("")},
      {"chinese text", QString("Zarvo加速器 帮助海外华人")},
      {"emoji (surrogate pair)", QString::fromUtf8("\xF0\x9F\x9A\x80 go")},
      {"text with NUL", QString::fromUtf8("a\0b", 3)},
      {"text of 253 bytes", QString(253, 'x')},
      {"text of 254 bytes", QString(254, 'x')},
      {"text of 65535 bytes", QString(65535, 'y')},
      {"text of 65536 bytes", QString(65536, 'z')},
      {"empty list", QVariantList{}},
      {"empty map", QVariantMap{}},
      {"300-element list", many},
      {"nested map", nested},
      {"deepest allowed nesting", nestedLists(StandardCodec::kMaxDepth)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    const auto bytes = StandardCodec::encodeValue(c.value, &error);
    ASSERT_TRUE(bytes) << error.toStdString();
    const auto back = StandardCodec::decodeValue(*bytes, &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_TRUE(sameValue(c.value, *back)) << back->toString().left(80).toStdString();
  }
}

TEST(StandardCodec, EncodingWidensOtherQtTypes) {
  struct Case {
    const char* name;
    QVariant in;
    QVariant expected;
  };
  const Case cases[] = {
      {"uint", QVariant(uint(4000000000u)), qlonglong(4000000000LL)},
      {"short", QVariant(short(-5)), -5},
      {"float", QVariant(1.5f), 1.5},
      {"string list", QStringList{"a", "乙"}, QVariantList{QString("a"), QString("乙")}},
      {"hash", QVariantHash{{"k", 1}}, QVariantMap{{"k", 1}}},
      {"ulonglong in range", QVariant(qulonglong(9)), qlonglong(9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = StandardCodec::encodeValue(c.in);
    ASSERT_TRUE(bytes);
    const auto back = StandardCodec::decodeValue(*bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(sameValue(c.expected, *back));
  }
}

TEST(StandardCodec, EncodingRefusesWhatItCannotCarry) {
  const QVariant cases[] = {
      QDateTime::currentDateTimeUtc(),
      QVariantList{1, QByteArray("raw")},
      QVariant(qulonglong(std::numeric_limits<qulonglong>::max())),
      nestedLists(StandardCodec::kMaxDepth + 1),
  };
  for (const auto& v : cases) {
    QString error;
    EXPECT_FALSE(StandardCodec::encodeValue(v, &error));
    EXPECT_FALSE(error.isEmpty());
  }
}

TEST(StandardCodec, MalformedValuesAreRejected) {
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  QByteArray deep65;
  for (int i = 0; i < StandardCodec::kMaxDepth; ++i) deep65 += hex("0c01");
  deep65 += hex("00");
  QByteArray deepHuge;
  for (int i = 0; i < 200000; ++i) deepHuge += hex("0c01");
  deepHuge += hex("00");

  const Case cases[] = {
      {"empty", QByteArray()},
      {"unknown tag 5", hex("05")},
      {"unknown tag 0xff", hex("ff")},
      {"truncated int32", hex("03010203")},
      {"truncated int64", hex("04010203040506")},
      {"truncated double", hex("060000")},
      {"text length past end", hex("0705616263")},
      {"text 16-bit length past end", hex("07fe0001") + QByteArray(10, 'a')},
      {"text 32-bit length 0xffffffff", hex("07ffffffffff") + QByteArray(10, 'a')},
      {"truncated size prefix", hex("07fe01")},
      {"list count past end", hex("0c050000")},
      {"list count 0xffffffff", hex("0cffffffffff00")},
      {"map count 1e9", hex("0dff00ca9a3b0000")},
      {"map with int key", hex("0d01030100000000")},
      {"map with null key", hex("0d010000")},
      {"map key without value", hex("0d01070161")},
      {"duplicate map key", hex("0d020701610007016101")},
      {"invalid UTF-8", hex("0702c328")},
      {"overlong UTF-8", hex("0702c0af")},
      {"lone surrogate in UTF-8", hex("0703eda080")},
      {"trailing byte", hex("0000")},
      {"nesting one level too deep", deep65},
      {"nesting 200000 deep", deepHuge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    EXPECT_FALSE(StandardCodec::decodeValue(c.bytes, &error));
    EXPECT_FALSE(error.isEmpty());
  }
}

TEST(StandardCodec, EveryTruncationOfAValidMessageFails) {
  const QVariant value =
      QVariantMap{{"model", QString("[{\"ip\":\"1.2.3.4\"}]")},
                  {"isProxy", 0},
                  {"list", QVariantList{qlonglong(1) << 40, 2.5, QString(300, 'q'), true}}};
  const QByteArray full = *StandardCodec::encodeMethodCall(MethodCall{"doping", value});
  for (qsizetype n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(StandardCodec::decodeMethodCall(full.left(n))) << "prefix of " << n << " bytes";
  }
  EXPECT_TRUE(StandardCodec::decodeMethodCall(full));
}

TEST(StandardCodec, CorruptedBytesNeverCrash) {
  const QByteArray full = *StandardCodec::encodeValue(QVariantMap{
      {"a", QVariantList{1, qlonglong(2), 3.0, QString("文字")}}, {"b", QVariantMap{{"c", true}}}});
  QRandomGenerator rng(12345);
  for (int round = 0; round < 5000; ++round) {
    QByteArray bytes = full;
    const int flips = 1 + rng.bounded(4);
    for (int i = 0; i < flips; ++i) bytes[rng.bounded(int(bytes.size()))] = char(rng.bounded(256));
    (void)StandardCodec::decodeValue(bytes);  // may succeed or fail; must not crash
  }
}

TEST(StandardCodec, MethodCallsRoundTrip) {
  const MethodCall calls[] = {
      {"queryProcessCode", QVariant()},
      {"setProxyMode", QVariantMap{{"mode", QString("2")}}},
      {"名字", QVariantList{1, QString("x")}},
      {"", 5},
  };
  for (const auto& call : calls) {
    const auto bytes = StandardCodec::encodeMethodCall(call);
    ASSERT_TRUE(bytes);
    const auto back = StandardCodec::decodeMethodCall(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->method, call.method);
    EXPECT_TRUE(sameValue(back->arguments, call.arguments));
  }
}

TEST(StandardCodec, MalformedMethodCallsAreRejected) {
  const QByteArray cases[] = {
      hex("0301000000"),  // name is an integer
      hex("070161"),      // no argument
      hex("00"),          // name is null
      hex("07016100ff"),  // trailing byte after the argument
  };
  for (const auto& bytes : cases)
    EXPECT_FALSE(StandardCodec::decodeMethodCall(bytes)) << bytes.toHex().data();
}

TEST(StandardCodec, EnvelopesRoundTrip) {
  auto ok = StandardCodec::decodeEnvelope(*StandardCodec::encodeSuccessEnvelope(qlonglong(-12)));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->isSuccess());
  EXPECT_TRUE(sameValue(ok->value, qlonglong(-12)));

  auto nullOk = StandardCodec::decodeEnvelope(*StandardCodec::encodeSuccessEnvelope(QVariant()));
  ASSERT_TRUE(nullOk);
  EXPECT_TRUE(nullOk->isSuccess());
  EXPECT_FALSE(nullOk->value.isValid());

  const QVariant details = QVariantMap{{"key", QString("mode")}};
  auto err =
      StandardCodec::decodeEnvelope(*StandardCodec::encodeErrorEnvelope("bad-argument", "参数错误", details));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isError());
  EXPECT_EQ(err->errorCode, "bad-argument");
  EXPECT_EQ(err->errorMessage, "参数错误");
  EXPECT_TRUE(sameValue(err->errorDetails, details));
}

TEST(StandardCodec, MalformedEnvelopesAreRejected) {
  const QByteArray cases[] = {
      QByteArray(),           // empty (the messenger's "not implemented", not an envelope)
      hex("02"),              // unknown marker
      hex("00"),              // success without a value
      hex("0003"),            // success with a truncated value
      hex("010301000000"),    // error code is an integer
      hex("0107016100"),      // error without message
      hex("01070161070162"),  // error without details
      hex("000000"),          // trailing byte
  };
  for (const auto& bytes : cases) EXPECT_FALSE(StandardCodec::decodeEnvelope(bytes)) << bytes.toHex().data();
}
