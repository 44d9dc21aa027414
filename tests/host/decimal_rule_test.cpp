#include "host/decimal_rule.h"

#include <gtest/gtest.h>

#include <QString>
#include <limits>

using host::narrowToInt32;
using host::parseDecimal;

TEST(DecimalRule, ReadsOnlySignedAsciiDigitsWithin64Bits) {
  struct Case {
    QString text;
    std::optional<qint64> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"+7", 7},
      {"-12", -12},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<qint64>::max()},
      {"-9223372036854775808", std::numeric_limits<qint64>::min()},
      {"+9223372036854775807", std::numeric_limits<qint64>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {QString(20, u'9'), std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1\n", std::nullopt},
      {"12a", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {QString::fromUtf8("\xEF\xBC\x91"), std::nullopt},      // fullwidth digit one
      {QString::fromUtf8("\xD9\xA1\xD9\xA2"), std::nullopt},  // Arabic-Indic digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDecimal(c.text), c.expected) << "text: \"" << c.text.toStdString() << "\"";
  }
}

TEST(DecimalRule, NarrowsTo32Bits) {
  EXPECT_EQ(narrowToInt32(-2147483648LL), std::numeric_limits<qint32>::min());
  EXPECT_EQ(narrowToInt32(2147483647LL), std::numeric_limits<qint32>::max());
  EXPECT_EQ(narrowToInt32(0), 0);
  EXPECT_EQ(narrowToInt32(2147483648LL), std::nullopt);
  EXPECT_EQ(narrowToInt32(-2147483649LL), std::nullopt);
}
