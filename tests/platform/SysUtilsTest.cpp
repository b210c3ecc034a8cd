/*
 * Checks integer parsing from both sides: a table of texts goes through TryStrToInt, which answers
 * with an optional, and a few refused texts go through StrToInt, which throws EConvertError
 * instead.
 */
#include <gtest/gtest.h>

#include "platform/vcl/SysUtils.h"

namespace {

TEST(StrToIntTest, AcceptsWhatTheRunTimeAcceptsAndNothingElse) {
  struct Row {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // Hex digits may fill all 32 bits and are then read as signed, so "$FFFFFFFF" is -1 while
  // decimal "2147483648" is refused. A leading space is skipped, but a trailing space or a leading
  // tab is refused.
  const Row rows[] = {
      {"256", 256},        {" 256", 256},         {"+256", 256},          {"0256", 256},
      {"$100", 256},       {"x100", 256},         {"X100", 256},          {"0x100", 256},
      {"0X100", 256},      {"-5", -5},            {"0", 0},               {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"$FFFFFFFF", -1}, {"$7fffffff", 2147483647}, {"-$10", -16},
      {"256 ", std::nullopt}, {"25.6", std::nullopt}, {"", std::nullopt},    {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt}, {"abc", std::nullopt}, {"$", std::nullopt}, {"0x", std::nullopt},
      {"$100000000", std::nullopt}, {"+", std::nullopt}, {"1e3", std::nullopt}, {"\t5", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TryStrToInt(row.text), row.value) << "'" << row.text << "'";
  }
}

TEST(StrToIntTest, FailureRaisesWithTheMessageNamingTheText) {
  for (const std::string text : {"abc", "", "25.6"}) {
    try {
      StrToInt(text);
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
    }
  }
}

}  // namespace
