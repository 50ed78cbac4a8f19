#include "platform/base/datetime.h"

#include <algorithm>
#include <ctime>

namespace platform {
namespace {

using std::chrono::days;
using std::chrono::duration_cast;
using std::chrono::seconds;

// Civil date from days since 1970-01-01 without time_t limits.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  std::chrono::sys_days sd{days(z)};
  std::chrono::year_month_day ymd{sd};
  y = static_cast<int>(ymd.year());
  m = static_cast<int>(static_cast<unsigned>(ymd.month()));
  d = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

// The argument is a UTC second, since the offset may differ from one instant to another. The
// result is positive east of UTC: +08:00 gives 28800.
int OffsetAt(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<int>(tm.tm_gmtoff);
}

// The parts of t in a zone offset_seconds east of UTC.
LocalParts PartsAt(const DateTime& t, int offset_seconds) {
  auto secs = duration_cast<seconds>(t.tp.time_since_epoch()).count();
  auto micros = (t.tp.time_since_epoch() - duration_cast<seconds>(t.tp.time_since_epoch())).count();
  // duration_cast cuts toward zero, so an instant before 1970 leaves a negative rest. For -250000
  // microseconds it gives second 0 and rest -250000, which becomes second -1 and 750000.
  if (micros < 0) {
    micros += 1000000;
    secs -= 1;
  }
  LocalParts p;
  p.utc_offset_seconds = offset_seconds;
  long long local = secs + p.utc_offset_seconds;
  // Rounds down for negative values too, which keeps rem within 0 to 86399. With local = -1 the
  // day is -1 and rem is 86399, that is 23:59:59 on the day before the epoch.
  long long day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  long long rem = local - day * 86400;
  CivilFromDays(day, p.year, p.month, p.day);
  p.hour = static_cast<int>(rem / 3600);
  p.minute = static_cast<int>(rem % 3600 / 60);
  p.second = static_cast<int>(rem % 60);
  p.micros = static_cast<int>(micros);
  return p;
}

// Appends v as printf's "%0<width>d" would: zero-padded to width, the sign
// counted in it. Dates are formatted per column of every row read, and the
// formatted printf family was most of their cost.
void AppendPadded(std::string& out, long long v, int width) {
  char digits[24];
  int n = 0;
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) {
    out += '-';
    --width;
  }
  for (int i = n; i < width; ++i) {
    out += '0';
  }
  while (n > 0) {
    out += digits[--n];
  }
}

// "YYYY-MM-DD", then sep and "hh:mm:ss" unless sep is 0.
void AppendParts(std::string& out, const LocalParts& p, char sep) {
  AppendPadded(out, p.year, 4);
  out += '-';
  AppendPadded(out, p.month, 2);
  out += '-';
  AppendPadded(out, p.day, 2);
  if (sep == 0) {
    return;
  }
  out += sep;
  AppendPadded(out, p.hour, 2);
  out += ':';
  AppendPadded(out, p.minute, 2);
  out += ':';
  AppendPadded(out, p.second, 2);
}

}  // namespace

LocalParts ToLocal(const DateTime& t) {
  auto secs = duration_cast<seconds>(t.tp.time_since_epoch()).count();
  if (t.tp.time_since_epoch() < duration_cast<seconds>(t.tp.time_since_epoch())) {
    secs -= 1;  // the second that holds a negative fraction
  }
  return PartsAt(t, OffsetAt(static_cast<std::time_t>(secs)));
}

DateTime FromLocal(int year, int month, int day, int hour, int minute, int second, int micros) {
  std::chrono::sys_days sd = std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                             std::chrono::day{static_cast<unsigned>(day)};
  long long wall = sd.time_since_epoch().count() * 86400LL + hour * 3600LL + minute * 60LL + second;
  // Find the offset in force at that wall time (two passes settle DST edges).
  long long guess = wall - OffsetAt(static_cast<std::time_t>(wall));
  guess = wall - OffsetAt(static_cast<std::time_t>(guess));
  // A wall time skipped by a change to summer time names the instant the
  // clock jumped past it, not an hour earlier: a day whose midnight is
  // skipped starts at the change, not in the day before.
  if (guess + OffsetAt(static_cast<std::time_t>(guess)) != wall) {
    guess = std::max(guess, wall - OffsetAt(static_cast<std::time_t>(guess)));
  }
  return DateTime(DateTime::TimePoint(seconds(guess) + std::chrono::microseconds(micros)));
}

std::string FormatRfc3339(const DateTime& t) {
  if (t.IsZero()) {
    return "0001-01-01T00:00:00Z";
  }
  // RFC 3339 offsets have whole minutes; old local mean times (Shanghai's
  // +08:05:43 before 1901) are written with the offset cut to the minute and
  // the wall clock to match, so the text still names the same instant.
  LocalParts p = ToLocal(t);
  if (p.utc_offset_seconds % 60 != 0) {
    p = PartsAt(t, p.utc_offset_seconds / 60 * 60);
  }
  std::string out;
  out.reserve(32);
  AppendParts(out, p, 'T');
  if (p.micros != 0) {
    // The fraction without its trailing zeros.
    int micros = p.micros;
    int width = 6;
    while (micros % 10 == 0) {
      micros /= 10;
      --width;
    }
    out += '.';
    AppendPadded(out, micros, width);
  }
  if (p.utc_offset_seconds == 0) {
    out += 'Z';
  } else {
    int off = p.utc_offset_seconds;
    out += off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    AppendPadded(out, off / 3600, 2);
    out += ':';
    AppendPadded(out, off % 3600 / 60, 2);
  }
  return out;
}

namespace {

// The unsigned decimal of s[pos, pos+n), or -1 unless all n are digits.
int Digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) {
    return -1;
  }
  int v = 0;
  for (size_t k = pos; k < pos + n; ++k) {
    if (s[k] < '0' || s[k] > '9') {
      return -1;
    }
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

}  // namespace

std::optional<DateTime> ParseRfc3339(std::string_view s) {
  // The shortest valid text is 19 characters of date and time plus Z. This check also makes the
  // fixed index reads below stay in bounds.
  if (s.size() < 20) {
    return std::nullopt;
  }
  std::string_view str = s;
  // Fixed positions, digits only: a sign or blank is not a number here.
  int y = Digits(str, 0, 4), mo = Digits(str, 5, 2), d = Digits(str, 8, 2);
  int h = Digits(str, 11, 2), mi = Digits(str, 14, 2), se = Digits(str, 17, 2);
  char t = str[10];
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || se < 0 || str[4] != '-' || str[7] != '-' ||
      str[13] != ':' || str[16] != ':' || (t != 'T' && t != 't')) {
    return std::nullopt;
  }
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as February 30. A leap second written as 60 is refused as well.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) {
    return std::nullopt;
  }
  size_t i = 19;
  long long micros = 0;
  if (i < str.size() && str[i] == '.') {
    ++i;
    int digits = 0;
    while (i < str.size() && str[i] >= '0' && str[i] <= '9') {
      // Digits after the sixth are skipped, not rounded: .1234567 gives 123456.
      if (digits < 6) {
        micros = micros * 10 + (str[i] - '0');
      }
      ++digits;
      ++i;
    }
    if (digits == 0) {
      return std::nullopt;
    }
    // Scales a short fraction up to microseconds: .5 is read as 5 and multiplied by ten five
    // times, giving 500000.
    for (int k = digits; k < 6; ++k) {
      micros *= 10;
    }
  }
  int offset = 0;
  if (i < str.size() && (str[i] == 'Z' || str[i] == 'z')) {
    ++i;
  } else if (i + 6 == str.size() && (str[i] == '+' || str[i] == '-') && str[i + 3] == ':') {
    // The branch condition has fixed the remaining length at exactly six characters, so both pairs
    // of digits exist.
    int oh = Digits(str, i + 1, 2);
    int om = Digits(str, i + 4, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (str[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Catches text left over after a Z.
  if (i != str.size()) {
    return std::nullopt;
  }
  std::chrono::sys_days sd{ymd};
  // The offset is subtracted to reach UTC: 08:00:00+08:00 on 1970-01-01 gives 0. The fraction is
  // added even before the epoch, so 23:59:59.75Z on the day before gives -250000 microseconds.
  auto tp = DateTime::TimePoint(seconds(sd.time_since_epoch().count() * 86400LL + h * 3600LL + mi * 60LL + se -
                                        offset) +
                                std::chrono::microseconds(micros));
  return DateTime(tp);
}

std::string FormatLocalDateTime(const DateTime& t) {
  std::string out;
  out.reserve(24);
  AppendParts(out, ToLocal(t), ' ');
  return out;
}

std::string FormatLocalDate(const DateTime& t) {
  std::string out;
  out.reserve(16);
  AppendParts(out, ToLocal(t), 0);
  return out;
}

}  // namespace platform
