#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/sql/zone.h"

namespace platform::sql {

// A parsed MySQL data source name:
//
//   user:password@tcp(host:port)/dbname?param=value&...
//   user:password@unix(/path/to/socket)/dbname?...
//   user:password@/dbname              (tcp 127.0.0.1:3306)
//
// The password may contain ':', '@' and '/'; the user part ends at the first
// ':'. Parameters:
//   charset       connection character set (default utf8mb4)
//   parseTime     true: DATE/DATETIME/TIMESTAMP columns read as date-times;
//                 false: as "2006-01-02 15:04:05" text (default false)
//   loc           zone of date-time values on the wire: "Local" (default),
//                 "UTC" or an IANA name such as "Asia/Shanghai" (may be
//                 percent-encoded); the session's time_zone follows its
//                 offset, also across daylight-saving changes. A DATE
//                 column, a calendar day, reads as that day's local midnight
//   timeout       connect timeout, a duration such as "5s", "500ms", "1m30s"
//                 (default 10s)
//   readTimeout   socket read timeout (default 30s)
//   writeTimeout  socket write timeout (default 30s)
//   tls           "false" (default), "true" (TLS, server certificate verified)
//                 or "skip-verify" (TLS without verification)
// The client library counts these timeouts in whole seconds: a fraction is
// rounded up; "0" means no limit. A handful of driver parameters that change
// nothing here (collation, allowNativePasswords, interpolateParams, ...) are
// accepted and ignored; any other parameter is refused, so a typo stops
// start-up instead of being silently dropped.
struct Dsn {
  std::string user;
  std::string password;
  std::string net = "tcp";  // "tcp" or "unix"
  std::string host = "127.0.0.1";
  int port = 3306;
  std::string socket;  // for "unix"
  std::string dbname;
  std::string charset = "utf8mb4";
  bool parse_time = false;
  Zone loc = Zone::Local();
  std::chrono::milliseconds timeout{10000};
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds write_timeout{30000};
  enum class Tls { kOff, kVerify, kSkipVerify } tls = Tls::kOff;

  // The DSN with the password replaced by "***" (for logs).
  std::string Redacted() const;
};

// Parses a DSN. Errors start with "invalid DSN: " and name what is wrong;
// they never contain the password.
Result<Dsn> ParseDsn(std::string_view dsn);

// Parses a duration: a sequence of decimal numbers, each with an optional
// fraction and a unit ("ns", "us", "µs", "ms", "s", "m", "h"), e.g. "1.5s",
// "2m30s", "250ms"; "0" alone is zero. nullopt when malformed or negative.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace platform::sql
