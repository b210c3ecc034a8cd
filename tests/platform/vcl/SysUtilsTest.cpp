/*
 * Runs each integer text as a test case of its own. Accepted and refused rows both go through
 * TryStrToInt, and the refused ones also go through StrToInt, which must throw with the text in
 * its message. A new refused row is therefore checked in both ways.
 */
#include "platform/vcl/SysUtils.h"

#include <gtest/gtest.h>

#include "tests/support/CaseNames.h"

namespace {

// PrintTo puts the text in quotes, so that a failure report shows leading and trailing spaces.
struct Row {
  const char* name;
  const char* text;
  std::optional<std::int32_t> value;
  friend void PrintTo(const Row& row, std::ostream* os) { *os << "'" << row.text << "'"; }
};

// Hex is read as a 32-bit pattern, which makes "$FFFFFFFF" -1; a sign goes before the prefix, so
// "-$10" is -16.
const Row kAccepted[] = {
    {"Decimal", "256", 256},
    {"LeadingSpace", " 256", 256},
    {"PlusSign", "+256", 256},
    {"LeadingZero", "0256", 256},
    {"DollarHex", "$100", 256},
    {"XHex", "x100", 256},
    {"CapitalXHex", "X100", 256},
    {"ZeroXHex", "0x100", 256},
    {"ZeroCapitalXHex", "0X100", 256},
    {"Negative", "-5", -5},
    {"Zero", "0", 0},
    {"Int32Max", "2147483647", 2147483647},
    {"Int32Min", "-2147483648", INT32_MIN},
    {"HexAllOnesIsMinusOne", "$FFFFFFFF", -1},
    {"LowerCaseHexMax", "$7fffffff", 2147483647},
    {"NegativeHex", "-$10", -16},
};
// The limits are tight: 2147483648 is one past the largest value, and "$100000000" needs 33 bits.
const Row kRefused[] = {
    {"TrailingSpace", "256 ", std::nullopt},
    {"Fraction", "25.6", std::nullopt},
    {"Empty", "", std::nullopt},
    {"PastInt32Max", "2147483648", std::nullopt},
    {"PastInt32Min", "-2147483649", std::nullopt},
    {"Letters", "abc", std::nullopt},
    {"DollarAlone", "$", std::nullopt},
    {"ZeroXAlone", "0x", std::nullopt},
    {"HexPast32Bits", "$100000000", std::nullopt},
    {"PlusAlone", "+", std::nullopt},
    {"Exponent", "1e3", std::nullopt},
    {"LeadingTab", "\t5", std::nullopt},
    {"FarPastInt32", "99999999999999999999", std::nullopt},
};

class StrToIntTest : public testing::TestWithParam<Row> {};

TEST_P(StrToIntTest, AcceptsWhatTheRunTimeAcceptsAndNothingElse) {
  EXPECT_EQ(TryStrToInt(GetParam().text), GetParam().value) << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(Accepted, StrToIntTest, testing::ValuesIn(kAccepted), gp::test::CaseName());
INSTANTIATE_TEST_SUITE_P(Refused, StrToIntTest, testing::ValuesIn(kRefused), gp::test::CaseName());

// A separate fixture, because every TEST_P of StrToIntTest would also run on the accepted rows,
// which do not throw.
class StrToIntFailure : public testing::TestWithParam<Row> {};

TEST_P(StrToIntFailure, RaisesWithTheMessageNamingTheText) {
  const std::string text = GetParam().text;
  try {
    StrToInt(text);
    // Reached only when nothing was thrown, which would otherwise pass unnoticed.
    ADD_FAILURE() << text;
  } catch (const EConvertError& e) {
    // The text appears unchanged between the quotes, so the empty row expects '' at the start.
    EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
  }
}

INSTANTIATE_TEST_SUITE_P(Refused, StrToIntFailure, testing::ValuesIn(kRefused), gp::test::CaseName());

}  // namespace
