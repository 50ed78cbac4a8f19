/*
 * Feeds a table of texts to the decimal parser under three syntax settings and checks either the
 * value or the kind of error. A malformed text must give kSyntax, and a well-formed one that does
 * not fit the target type kRange.
 */
#include "platform/base/integer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using platform::DecimalSyntax;
using platform::IntError;

TEST(ParseDecimal, SyntaxAndRangeAreToldApartPerCallerRules) {
  struct Case {
    std::string text;
    DecimalSyntax syntax;
    bool ok;
    std::int64_t value;  // when ok
    IntError error;      // when not
  };
  // With no option set the whole text must be digits with an optional minus, so "+7" and "1 "
  // fail.
  constexpr DecimalSyntax kStrict{};
  constexpr DecimalSyntax kPlus{.plus = true};
  constexpr DecimalSyntax kPrefix{.trailing = true};
  const Case cases[] = {
      {"42", kStrict, true, 42, {}},
      {"-9223372036854775808", kStrict, true, INT64_MIN, {}},
      {"9223372036854775808", kStrict, false, 0, IntError::kRange},
      {"-9223372036854775809", kPlus, false, 0, IntError::kRange},
      // Not a number at all, although the digits alone overflow.
      {"99999999999999999999x", kPlus, false, 0, IntError::kSyntax},
      {"", kStrict, false, 0, IntError::kSyntax},
      {"-", kStrict, false, 0, IntError::kSyntax},
      {" 1", kStrict, false, 0, IntError::kSyntax},
      {"1 ", kStrict, false, 0, IntError::kSyntax},
      {"1.5", kStrict, false, 0, IntError::kSyntax},
      {"+7", kStrict, false, 0, IntError::kSyntax},
      {"+7", kPlus, true, 7, {}},
      {"+", kPlus, false, 0, IntError::kSyntax},
      {"+-7", kPlus, false, 0, IntError::kSyntax},
      {"--7", kPlus, false, 0, IntError::kSyntax},
      {"3999 127.0.0.1", kPrefix, true, 3999, {}},
      {"3999x", kStrict, false, 0, IntError::kSyntax},
      {"x3999", kPrefix, false, 0, IntError::kSyntax},
  };
  for (const auto& c : cases) {
    auto v = platform::ParseDecimal<std::int64_t>(c.text, c.syntax);
    // Stops on a mismatch, because the branches below read the value or the error without checking
    // again.
    ASSERT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(*v, c.value) << c.text;
    } else {
      EXPECT_EQ(v.error(), c.error) << c.text;
    }
  }
  // The range is that of the target type.
  EXPECT_EQ(platform::ParseDecimal<int>("2147483648").error(), IntError::kRange);
  // For an unsigned target a minus sign is bad syntax, not a number out of range.
  EXPECT_EQ(platform::ParseDecimal<unsigned>("-1").error(), IntError::kSyntax);
}

}  // namespace
