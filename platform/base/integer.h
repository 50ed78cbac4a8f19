#pragma once

#include <charconv>
#include <concepts>
#include <expected>
#include <string_view>
#include <system_error>

// Decimal integers in texts from outside (headers, claims, server replies).
// Callers differ in what they accept around the digits, so that is a
// parameter; what stays the same is that bad syntax and a value beyond T
// are told apart, and that no locale or whitespace plays a part.
namespace platform {

enum class IntError { kSyntax, kRange };

struct DecimalSyntax {
  bool plus = false;      // a leading "+" is accepted as well as "-"
  bool trailing = false;  // other text may follow the digits and is not read
};

// A text that is not a number at all is kSyntax even when its digits alone
// would overflow T.
template <std::integral T>
constexpr std::expected<T, IntError> ParseDecimal(std::string_view text, DecimalSyntax syntax = {}) {
  if (syntax.plus && !text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') {
      return std::unexpected(IntError::kSyntax);
    }
  }
  T v{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::invalid_argument || (!syntax.trailing && ptr != text.data() + text.size())) {
    return std::unexpected(IntError::kSyntax);
  }
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(IntError::kRange);
  }
  return v;
}

}  // namespace platform
