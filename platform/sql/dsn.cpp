/*
 * Parses data source text into a Dsn in stages: the user part is cut off first, then the network
 * and address, then the database name, then the parameters. The stages fill one shared Dsn, so
 * whatever the text leaves out keeps the struct's default. What is still unread is passed along as
 * a view of the caller's text. The first failure ends the parse and the partly filled Dsn is not
 * returned. An Error that tests true is a failure and an empty one is success. ParseDuration also
 * stands alone, besides serving the timeout parameters.
 */
#include "platform/sql/dsn.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace platform::sql {
namespace {

constexpr std::string_view kPrefix = "invalid DSN: ";

// The text goes into the message as given, so a caller whose input may hold a password has to
// leave that input out.
Error Bad(std::string_view what) { return Error(std::string(kPrefix) + std::string(what)); }

// Driver parameters that change nothing in this client; accepted so that a
// DSN written for other clients still starts.
constexpr std::array<std::string_view, 12> kIgnored = {
    "collation",         "allowNativePasswords", "allowOldPasswords", "allowCleartextPasswords",
    "interpolateParams", "maxAllowedPacket",     "columnsWithAlias",  "checkConnLiveness",
    "rejectReadOnly",    "clientFoundRows",      "multiStatements",   "allowAllFiles"};

// Hex digits may be of either case. "Asia%2FShanghai" becomes "Asia/Shanghai": 2 and F give 2 * 16
// + 15 = 47, the slash. A '+' stays a plus and does not become a space.
std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside s: for "%4" i + 2 equals the size, 2, so it is refused before
    // s[i + 2] is read.
    if (i + 2 >= s.size()) {
      return std::nullopt;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Matches exact spellings: "yes" or "tRue" gives nullopt, which the callers report as an error
// instead of taking it for false.
std::optional<bool> ParseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
    return true;
  }
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    return false;
  }
  return std::nullopt;
}

// Needs d.net to be set already: a unix address is a path and is taken whole, colons included. For
// tcp an empty address, as in "tcp()", keeps the default host and port.
Error ParseAddress(std::string_view addr, Dsn& d) {
  if (d.net == "unix") {
    if (addr.empty()) {
      return Bad("empty socket path in unix()");
    }
    d.socket = std::string(addr);
    d.host = "localhost";
    return {};
  }
  if (addr.empty()) {
    return {};  // defaults
  }
  std::string_view host = addr, port;
  // Brackets let a host contain colons: "[::1]:3307" gives host "::1" and port "3307", and "[::1]"
  // keeps the default port.
  if (addr.front() == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos) {
      return Bad("unclosed '[' in the address");
    }
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return Bad("unexpected text after ']' in the address");
      }
      port = rest.substr(1);
    }
  } else if (auto colon = addr.rfind(':'); colon != std::string_view::npos) {
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (host.empty()) {
    return Bad("empty host in the address");
  }
  d.host = std::string(host);
  // The test for a final ':' sends an empty port into the number check, where it fails. So "db:"
  // is an error, while "db" keeps the default port.
  if (!port.empty() || addr.back() == ':') {
    int p = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // ptr has to reach the end of the text, or "3306x" would pass as 3306.
    if (ec != std::errc() || ptr != port.data() + port.size() || p < 1 || p > 65535) {
      return Bad("invalid port \"" + std::string(port) + "\"");
    }
    d.port = p;
  }
  return {};
}

// For example "100us" is 100000 ns and is stored as 1 ms, where truncation would give 0. The key
// is needed just for the message.
Error ParseTimeout(std::string_view key, std::string_view value, std::chrono::milliseconds& out) {
  auto dur = ParseDuration(value);
  if (!dur) {
    return Bad("invalid duration \"" + std::string(value) + "\" for " + std::string(key));
  }
  // Rounded up so that a small positive value never turns into "no limit".
  out = std::chrono::ceil<std::chrono::milliseconds>(*dur);
  return {};
}

Error ParseParam(std::string_view key, std::string_view raw, Dsn& d) {
  // Decoding comes before the key is looked at, so a malformed escape is an error even for an
  // ignored parameter. value is a view into decoded, which must therefore outlive it.
  auto decoded = PercentDecode(raw);
  if (!decoded) {
    return Bad("bad percent-escape in the value of " + std::string(key));
  }
  std::string_view value = *decoded;
  if (key == "charset") {
    if (value.empty()) {
      return Bad("empty charset");
    }
    // A list names fallbacks; the first is used.
    d.charset = std::string(value.substr(0, value.find(',')));
    return {};
  }
  if (key == "parseTime") {
    auto b = ParseBool(value);
    if (!b) {
      return Bad("invalid bool \"" + std::string(value) + "\" for parseTime");
    }
    d.parse_time = *b;
    return {};
  }
  if (key == "loc") {
    auto z = Zone::Load(value);
    if (!z) {
      return Bad("invalid loc: " + z.error().message());
    }
    d.loc = *z;
    return {};
  }
  if (key == "timeout") {
    return ParseTimeout(key, value, d.timeout);
  }
  if (key == "readTimeout") {
    return ParseTimeout(key, value, d.read_timeout);
  }
  if (key == "writeTimeout") {
    return ParseTimeout(key, value, d.write_timeout);
  }
  if (key == "tls") {
    if (value == "skip-verify") {
      d.tls = Dsn::Tls::kSkipVerify;
    } else if (value == "preferred") {
      d.tls = Dsn::Tls::kOff;
    } else if (auto b = ParseBool(value)) {
      d.tls = *b ? Dsn::Tls::kVerify : Dsn::Tls::kOff;
    } else {
      return Bad("invalid tls \"" + std::string(value) + "\"");
    }
    return {};
  }
  // Reached by keys that no branch above handled; the value of an ignored one is not looked at
  // further.
  for (auto ignored : kIgnored) {
    if (key == ignored) {
      return {};
    }
  }
  return Bad("unsupported parameter \"" + std::string(key) + "\"");
}

// The value of digits with at most one '.'.
long double DecimalValue(std::string_view num) {
  // "2.25" builds up as 2, then 2 + 2 * 0.1, then 2.2 + 5 * 0.01. The caller has already refused
  // text without a digit or with two points.
  long double n = 0, scale = 1;
  bool frac = false;
  for (char c : num) {
    if (c == '.') {
      frac = true;
      continue;
    }
    if (frac) {
      scale /= 10;
      n += (c - '0') * scale;
    } else {
      n = n * 10 + (c - '0');
    }
  }
  return n;
}

// Nanoseconds in one of a duration's units.
std::optional<long double> UnitNanos(std::string_view unit) {
  if (unit == "ns") {
    return 1;
  }
  // Accepts "us" and both UTF-8 forms of the mu: the micro sign and the Greek letter.
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
    return 1e3;
  }
  if (unit == "ms") {
    return 1e6;
  }
  if (unit == "s") {
    return 1e9;
  }
  if (unit == "m") {
    return 60e9;
  }
  if (unit == "h") {
    return 3600e9;
  }
  return std::nullopt;
}

}  // namespace

// Adds up number and unit pairs: "1m30s" is 1 * 60e9 + 30 * 1e9 = 90e9 ns. Units may repeat and
// come in any order. A sign is refused because it leaves the number empty, and "5" because its
// unit is empty.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  if (s == "0") {
    return std::chrono::nanoseconds(0);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  long double total = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) {
      ++i;
    }
    std::string_view num = s.substr(start, i - start);
    if (num.empty() || num == "." || num.find('.') != num.rfind('.')) {
      return std::nullopt;
    }
    long double n = DecimalValue(num);
    size_t ustart = i;
    // The unit runs up to the next digit or point, so "5ms" is matched as "ms" and not as "m" with
    // text left over.
    while (i < s.size() && !((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) {
      ++i;
    }
    std::string_view unit = s.substr(ustart, i - ustart);
    auto ns_per = UnitNanos(unit);
    if (!ns_per) {
      return std::nullopt;
    }
    total += n * *ns_per;
    // Tested before the conversion below, since a signed 64-bit count ends near 9.223e18 and a
    // larger total would not fit.
    if (total > 9.2e18L) {
      return std::nullopt;
    }
  }
  return std::chrono::nanoseconds(static_cast<long long>(std::llround(static_cast<double>(total))));
}

namespace {

// The user and password before the "@", if any; *rest is what follows.
Error ParseUserInfo(std::string_view dsn, Dsn& d, std::string_view* rest) {
  // The user part ends at the last '@' that is followed by a network or by
  // the "/" before the database name; the password may contain anything.
  size_t at = std::string_view::npos;
  // Scanning from the right, "app:a@b@tcp(db)/shop" splits at the second '@' and the password is
  // "a@b". The test i-- > 0 still visits index 0 and stops without wrapping the unsigned i.
  for (size_t i = dsn.size(); i-- > 0;) {
    if (dsn[i] != '@') {
      continue;
    }
    std::string_view after = dsn.substr(i + 1);
    if (after.starts_with("tcp(") || after.starts_with("unix(") || after.starts_with("/") ||
        after.starts_with("tcp/") || after.starts_with("unix/")) {
      at = i;
      break;
    }
  }
  *rest = dsn;
  if (at != std::string_view::npos) {
    std::string_view userinfo = dsn.substr(0, at);
    auto colon = userinfo.find(':');
    // Without a colon, substr(0, npos) takes the whole part as the user and the password stays
    // empty.
    d.user = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      d.password = std::string(userinfo.substr(colon + 1));
    }
    *rest = dsn.substr(at + 1);
  } else if (dsn.find('@') != std::string_view::npos) {
    // The text is not quoted in the message because it may hold a password.
    return Bad("expected tcp(...), unix(...) or / after the user part");
  }
  return {};
}

// The network and its address ("tcp(host:port)", "unix(/path)"); *rest is
// left at the "/" before the database name.
Error ParseNetwork(std::string_view* rest, Dsn& d) {
  // "tcp(db:3307)/shop" stops at the '(', while "tcp/shop" stops at the '/' and keeps the default
  // address.
  auto open = rest->find_first_of("(/");
  std::string_view net = rest->substr(0, open);
  if (net != "tcp" && net != "unix") {
    // Named only when it is a plain word: without an "@" this text may be
    // "user:password".
    bool word = !net.empty() && net.size() <= 16 &&
                net.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos;
    return Bad(word ? "unknown network \"" + std::string(net) + "\" (want tcp or unix)"
                    : "expected user:password@tcp(host:port)/dbname");
  }
  d.net = std::string(net);
  if (open == std::string_view::npos) {
    return Bad("missing the \"/\" before the database name");
  }
  *rest = rest->substr(open);
  if (rest->front() == '(') {
    auto close = rest->find(')');
    if (close == std::string_view::npos) {
      return Bad("unclosed \"(\" after " + d.net);
    }
    if (Error e = ParseAddress(rest->substr(1, close - 1), d)) {
      return e;
    }
    *rest = rest->substr(close + 1);
  } else if (d.net == "unix") {
    return Bad("unix needs a socket path: unix(/path)");
  }
  if (!rest->starts_with("/")) {
    return Bad("missing the \"/\" before the database name");
  }
  return {};
}

// The "key=value&..." parameters after the "?".
Error ParseParams(std::string_view params, Dsn& d) {
  // Pairs are split before their values are decoded, so "%26" puts an '&' into a value without
  // ending it. Empty pairs, as in "a=1&&b=2", are skipped, and when a setting is repeated the
  // later one overwrites the earlier.
  while (!params.empty()) {
    auto amp = params.find('&');
    std::string_view kv = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    if (kv.empty()) {
      continue;
    }
    auto eq = kv.find('=');
    // Position 0 means the key is missing. "charset=" gets past this point with an empty value,
    // which ParseParam then judges.
    if (eq == std::string_view::npos || eq == 0) {
      return Bad("parameter without a value: \"" + std::string(kv.substr(0, 32)) + "\"");
    }
    if (Error e = ParseParam(kv.substr(0, eq), kv.substr(eq + 1), d)) {
      return e;
    }
  }
  return {};
}

}  // namespace

Result<Dsn> ParseDsn(std::string_view dsn) {
  Dsn d;
  if (dsn.empty()) {
    return Fail(Bad("empty data source"));
  }
  std::string_view rest;
  if (Error e = ParseUserInfo(dsn, d, &rest)) {
    return Fail(e);
  }
  // A '/' here means that no network was written, so tcp with the default host and port stands.
  if (!rest.starts_with("/")) {
    if (Error e = ParseNetwork(&rest, d)) {
      return Fail(e);
    }
  }
  // On both paths rest begins with "/" by now; remove_prefix on an empty view would be undefined.
  rest.remove_prefix(1);
  auto q = rest.find('?');
  d.dbname = std::string(rest.substr(0, q));
  // An empty name passes, so "/" alone parses with no database chosen.
  if (d.dbname.find_first_of("/`") != std::string::npos) {
    return Fail(Bad("invalid database name"));
  }
  if (q != std::string_view::npos) {
    if (Error e = ParseParams(rest.substr(q + 1), d)) {
      return Fail(e);
    }
  }
  return d;
}

std::string Dsn::Redacted() const {
  std::string out = user;
  if (!password.empty()) {
    out += ":***";
  }
  out += "@" + net + "(";
  out += net == "unix" ? socket : host + ":" + std::to_string(port);
  out += ")/" + dbname;
  return out;
}

}  // namespace platform::sql
