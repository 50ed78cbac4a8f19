#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A value the token check copied from a claim. Numbers keep their decimal
// text, so the kind tells a JSON number "42" from the JSON text "42".
struct ContextValue {
  enum class Kind { kText, kNumber, kBool, kNull, kOther };
  Kind kind = Kind::kText;
  std::string text;  // text as is; a number as its decimal text; others as JSON
};

// Per-request state handed down from the HTTP layer to logic and clients.
// A default-constructed Context is the "background" context: no deadline,
// no trace, no values.
struct Context {
  using Clock = std::chrono::steady_clock;

  std::optional<Clock::time_point> deadline;
  std::string trace_id;
  std::string span_id;
  std::map<std::string, ContextValue, std::less<>> values;

  static Context Background() { return {}; }

  bool HasTrace() const { return !trace_id.empty(); }
  bool Expired() const { return deadline && Clock::now() >= *deadline; }

  const ContextValue* Value(std::string_view key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
  }

  // Milliseconds left until the deadline, or nullopt without a deadline.
  std::optional<std::chrono::milliseconds> Remaining() const {
    if (!deadline) {
      return std::nullopt;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    return left.count() < 0 ? std::chrono::milliseconds(0) : left;
  }
};

}  // namespace platform
