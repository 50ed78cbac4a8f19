/*
 * Does the part of record decoding that does not depend on the record's type. The templates in
 * decode.h walk the members and call in here to build field paths, convert integers, test rules
 * and word the errors; no state is kept between calls. An integer passes ParseInt with the limits
 * of its C++ type first, then CheckRange and CheckOptions if its rule asks for them.
 */
#include "platform/conf/decode.h"

#include <cerrno>
#include <cstdlib>

namespace platform::conf::detail {

// At the top level path is empty and the key stands alone, without a leading dot; one level down,
// "Prometheus" and "Port" give "Prometheus.Port".
std::string Join(std::string_view path, std::string_view key) {
  if (path.empty()) {
    return std::string(key);
  }
  std::string out(path);
  out += '.';
  out += key;
  return out;
}

Error NotSet(std::string_view path) { return Error("field " + std::string(path) + " is not set"); }

Error Mismatch(std::string_view path, std::string_view expected) {
  return Error("type mismatch for field " + std::string(path) + ", expected " + std::string(expected));
}

Result<std::int64_t> ParseInt(const Node& n, std::string_view path, std::int64_t lo, std::int64_t hi) {
  if (n.kind != Node::Kind::kInt) {
    return Fail(Mismatch(path, "an integer"));
  }
  std::string_view s = n.text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The prefix alone picks the base, so "010" is decimal 10 and "-0x10" is -16. A bare "0x" stays
  // in base 10 and fails below on the "x".
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    base = s[1] == 'x' ? 16 : 8;
    s.remove_prefix(2);
  }
  std::string digits(s);
  // strtoull leaves errno alone on success, so an old ERANGE would reject a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long magnitude = std::strtoull(digits.c_str(), &end, base);
  bool overflow = errno == ERANGE || end == digits.c_str() || *end != '\0';
  std::int64_t v = 0;
  if (!overflow) {
    if (negative) {
      // The lowest int64 has a magnitude one above the highest, so it cannot be cast and then
      // negated like the others.
      overflow = magnitude > 9223372036854775808ULL;
      v = magnitude == 9223372036854775808ULL ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude);
    } else {
      overflow = magnitude > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
      v = static_cast<std::int64_t>(magnitude);
    }
  }
  if (overflow || v < lo || v > hi) {
    return Fail("field " + std::string(path) + ": " + n.text + " does not fit the field's integer type");
  }
  return v;
}

// Compares the text as written, also for integers: "0x10" does not match the option "16".
Error CheckOptions(const Node& n, std::string_view path, std::string_view options) {
  std::string_view rest = options;
  while (true) {
    size_t bar = rest.find('|');
    if (rest.substr(0, bar) == n.text) {
      return {};
    }
    if (bar == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(bar + 1);
  }
  std::string listed(options);
  for (char& c : listed) {
    if (c == '|') {
      c = ',';
    }
  }
  return Error("value \"" + n.text + "\" for field " + std::string(path) + " is not one of [" + listed + "]");
}

Error CheckRange(std::int64_t v, std::string_view path, std::int64_t lo, std::int64_t hi) {
  if (v >= lo && v <= hi) {
    return {};
  }
  return Error("value " + std::to_string(v) + " for field " + std::string(path) + " is out of range [" +
               std::to_string(lo) + ":" + std::to_string(hi) + "]");
}

// Called when given is not 1, so any nonzero value here means too many keys.
Error ExclusiveError(std::string_view path, const std::vector<std::string_view>& keys, int given) {
  std::vector<std::string> names;
  for (auto k : keys) {
    names.push_back(Join(path, k));
  }
  if (names.size() == 2) {
    return Error(given == 0 ? "neither " + names[0] + " nor " + names[1] + " is set, exactly one must be given"
                            : "both " + names[0] + " and " + names[1] + " are set, exactly one must be given");
  }
  std::string listed;
  for (size_t i = 0; i < names.size(); ++i) {
    listed += (i > 0 ? ", " : "") + names[i];
  }
  return Error(std::string(given == 0 ? "none" : "more than one") + " of " + listed +
               " is set, exactly one must be given");
}

}  // namespace platform::conf::detail
