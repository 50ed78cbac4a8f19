#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An instant with microsecond precision. The default value is the zero time
// (0001-01-01 00:00:00 UTC), which stands for "not set".
struct DateTime {
  using Duration = std::chrono::microseconds;
  using TimePoint = std::chrono::sys_time<Duration>;
  static constexpr TimePoint kZero =
      std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1};

  TimePoint tp = kZero;

  DateTime() = default;
  explicit DateTime(TimePoint t) : tp(t) {}
  static DateTime Now() {
    return DateTime(std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()));
  }
  static DateTime FromUnix(long long seconds) { return DateTime(TimePoint(std::chrono::seconds(seconds))); }
  long long Unix() const { return std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count(); }
  bool IsZero() const { return tp == kZero; }
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// Broken-down local time of the process's zone (TZ).
struct LocalParts {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0, micros = 0;
  int utc_offset_seconds = 0;
};
LocalParts ToLocal(const DateTime& t);
// Interprets the parts as local wall time of the process's zone.
DateTime FromLocal(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                   int micros = 0);

// RFC 3339 with the local zone offset ("2024-05-01T09:30:00+08:00"); the zero
// time is "0001-01-01T00:00:00Z". Fractional seconds only when non-zero.
std::string FormatRfc3339(const DateTime& t);
// Parses RFC 3339 text (offset or "Z"); nullopt when malformed.
std::optional<DateTime> ParseRfc3339(std::string_view s);
// "2006-01-02 15:04:05" and "2006-01-02" in local time.
std::string FormatLocalDateTime(const DateTime& t);
std::string FormatLocalDate(const DateTime& t);

}  // namespace platform
