#pragma once

#include <string_view>

// Blank-trimming of small texts (header values, list items). Which
// characters count as blank is the caller's: HTTP's optional whitespace is
// space and tab, other formats add line breaks or allow only spaces.
namespace platform {

inline constexpr std::string_view kSpaceTab = " \t";

constexpr bool IsBlank(char c, std::string_view blanks = kSpaceTab) {
  return blanks.find(c) != std::string_view::npos;
}

constexpr std::string_view TrimLeft(std::string_view s, std::string_view blanks = kSpaceTab) {
  while (!s.empty() && IsBlank(s.front(), blanks)) {
    s.remove_prefix(1);
  }
  return s;
}

constexpr std::string_view Trim(std::string_view s, std::string_view blanks = kSpaceTab) {
  s = TrimLeft(s, blanks);
  while (!s.empty() && IsBlank(s.back(), blanks)) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace platform
