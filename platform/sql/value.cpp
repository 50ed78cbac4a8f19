/*
 * Prints bound arguments for statement logs: FormatArgs joins the list in order, and each Arg
 * picks its text from the type its variant holds at that moment.
 */
#include "platform/sql/value.h"

#include <fmt/format.h>

namespace platform::sql {

std::string Arg::ToLogString() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return fmt::format("\"{}\"", v);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return FormatRfc3339(v);
        } else {
          // Both 64-bit integer types and double end up here.
          return fmt::format("{}", v);
        }
      },
      v_);
}

// An empty list gives "[]"; 7 and NULL give "[7, NULL]".
std::string FormatArgs(const Args& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += args[i].ToLogString();
  }
  out += "]";
  return out;
}

}  // namespace platform::sql
