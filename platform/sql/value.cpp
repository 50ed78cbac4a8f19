#include "platform/sql/value.h"

#include <fmt/format.h>

#include "platform/log/log.h"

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
          // Bound values come from requests: one value never breaks its line.
          std::string text = platform::log::EscapeText(v);
          std::string quoted = "\"";
          for (char ch : text) {
            if (ch == '"') {
              quoted += '\\';
            }
            quoted += ch;
          }
          return quoted + '"';
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return FormatRfc3339(v);
        } else {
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
