#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/datetime.h"

// Identifier, clock and checksum helpers. None keeps state.
namespace utils {

// A new random version-4 UUID in canonical lower-case form:
//   std::string name = utils::GetUUID();  // "3f2b...-....-4...-[89ab]...-............"
std::string GetUUID();

// The current time in whole Unix seconds.
std::int64_t GetTimestamp();

// Whether t lies strictly after 1970-01-01 00:00:00 UTC (the zero date-time
// and the epoch itself are "not set").
bool ValidTime(const platform::DateTime& t);

// zlib's CRC-32 of the bytes, widened unsigned: 0 .. 4294967295.
std::int64_t HashCode(std::string_view s);

// Today at 00:00:00 in the process's local zone.
platform::DateTime GetTimeYmd();
// The local day of `now` at 00:00:00 (GetTimeYmd with the clock given).
platform::DateTime GetTimeYmd(const platform::DateTime& now);

// The local day of `now`, as every statement that writes or compares a day
// uses it: its date text ("2006-01-02", for DATE columns) and the instants of
// its first moment and of the next day's (a day with a daylight-saving change
// has 23 or 25 hours). Date-time columns are compared with the two instants,
// which the SQL layer converts to the DSN's zone like every stored date-time.
struct LocalDay {
  std::string date;
  platform::DateTime start;
  platform::DateTime end;  // exclusive
};
LocalDay Today(const platform::DateTime& now = platform::DateTime::Now());

}  // namespace utils
