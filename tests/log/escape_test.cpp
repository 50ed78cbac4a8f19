#include <gtest/gtest.h>

#include <string>

#include "platform/log/log.h"

namespace {

// Outside text is escaped byte by byte: what can end or rewrite a line, and
// what is not UTF-8, becomes visible escapes; the rest passes untouched.
TEST(EscapeText, BreaksControlsAndBadBytesBecomeEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text, 中文 and ’quotes’ \"kept\"", "plain text, 中文 and ’quotes’ \"kept\""},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2J\x7f\x08", "\\x1b[2J\\x7f\\x08"},
      {"back\\slash\\n", "back\\\\slash\\\\n"},
      {"\xc2\x85\xc2\x9b\xc2\x80|\xc2\xa0", "\\u0085\\u009b\\u0080|\xc2\xa0"},
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xa7", "\\u2028\\u2029\xe2\x80\xa7"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},            // a surrogate
      {"\xe4\xb8", "\\xe4\\xb8"},                    // cut short at the end
      {"\xe4\xb8x", "\\xe4\\xb8x"},                  // cut short before text
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},      // a four-byte character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::log::EscapeText(c.in), c.out) << c.out;
  }
}

}  // namespace
