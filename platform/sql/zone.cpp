/*
 * Converts between instants and wall-clock time for the process's own zone, UTC or a zone read
 * from a TZif file. Zone::Load turns such a file into a sorted transition table, which OffsetAt
 * searches for the offset in force. ToWall adds that offset and splits the sum into calendar
 * parts; FromWall starts from a wall time and so looks the offset up twice. The local kind leaves
 * its conversions to ToLocal and FromLocal.
 */
#include "platform/sql/zone.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform::sql {

// Transitions read from a TZif file (version 2+ 64-bit section when present).
// Instants after the last transition keep its offset: the zoneinfo files of
// the system carry explicit transitions far enough ahead for this service.
struct Zone::Table {
  std::vector<std::int64_t> at;   // transition instants, Unix seconds, ascending
  std::vector<int> offset_after;  // offset in force from at[i]
  int initial_offset = 0;         // before the first transition

  int OffsetAtUnix(std::int64_t t) const {
    // upper_bound finds the first transition later than t, so the entry before it applies. With at
    // = {100, 200}, t = 100 yields index 1 and thus offset_after[0], while t = 99 yields begin()
    // and the initial offset.
    auto it = std::upper_bound(at.begin(), at.end(), t);
    if (it == at.begin()) {
      return initial_offset;
    }
    return offset_after[static_cast<size_t>(it - at.begin()) - 1];
  }
};

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

std::int64_t UnixOf(const DateTime& t) {
  auto s = duration_cast<seconds>(t.tp.time_since_epoch()).count();
  // duration_cast cuts toward zero, so an instant before 1970 with a fraction must step down: -0.5
  // s becomes 0, then -1.
  if (t.tp < DateTime::TimePoint(seconds(s))) {
    --s;
  }
  return s;
}

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::int64_t Be64(const unsigned char* p) {
  return static_cast<std::int64_t>((std::uint64_t{Be32(p)} << 32) | Be32(p + 4));
}

// Parses one TZif data block starting at p; time_size 4 or 8. Returns the
// end of the block or nullptr when malformed.
const unsigned char* ParseBlock(const unsigned char* p, const unsigned char* end, int time_size,
                                Zone::Table& out) {
  if (end - p < 44 || std::string_view(reinterpret_cast<const char*>(p), 4) != "TZif") {
    return nullptr;
  }
  std::uint32_t isutcnt = Be32(p + 20), isstdcnt = Be32(p + 24), leapcnt = Be32(p + 28),
                timecnt = Be32(p + 32), typecnt = Be32(p + 36), charcnt = Be32(p + 40);
  p += 44;
  // Widened to size_t before multiplying, so that large counts from the file don't wrap in 32
  // bits. Two 4-byte times, two types and 8 characters need 8 + 2 + 12 + 8 = 30 bytes.
  size_t need = size_t{timecnt} * time_size + timecnt + size_t{typecnt} * 6 + charcnt +
                size_t{leapcnt} * (time_size + 4) + isstdcnt + isutcnt;
  // offset_of(0) is read further down even without transitions, so at least one type has to exist.
  if (typecnt == 0 || static_cast<size_t>(end - p) < need) {
    return nullptr;
  }
  const unsigned char* times = p;
  const unsigned char* idx = times + size_t{timecnt} * time_size;
  const unsigned char* types = idx + timecnt;
  auto offset_of = [&](unsigned i) -> int {
    // Passing through int32_t keeps the sign, which offsets west of Greenwich need: 0xFFFFB9B0
    // becomes -18000.
    return static_cast<int>(static_cast<std::int32_t>(Be32(types + size_t{i} * 6)));
  };
  out.at.clear();
  out.offset_after.clear();
  for (std::uint32_t i = 0; i < timecnt; ++i) {
    std::int64_t t = time_size == 8 ? Be64(times + size_t{i} * 8)
                                    : static_cast<std::int32_t>(Be32(times + size_t{i} * 4));
    unsigned ti = idx[i];
    if (ti >= typecnt) {
      return nullptr;
    }
    out.at.push_back(t);
    out.offset_after.push_back(offset_of(ti));
  }
  // Before the first transition: the first standard-time type (type 0 by
  // convention).
  out.initial_offset = offset_of(0);
  // In a version 2+ file this is where the 64-bit block's own header starts.
  return p + need;
}

// Decides whether name may be appended to the zoneinfo directory: relative, at most 64 characters,
// built from letters, digits and / _ - +, as in Etc/GMT+5.
bool SafeZoneName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.size() > 64) {
    return false;
  }
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
              c == '_' || c == '-' || c == '+';
    if (!ok) {
      return false;
    }
  }
  return name.find("..") == std::string_view::npos;
}

}  // namespace

Zone Zone::Local() { return Zone(); }

Zone Zone::Utc() {
  Zone z;
  z.name_ = "UTC";
  z.kind_ = Kind::kUtc;
  return z;
}

Result<Zone> Zone::Load(std::string_view name) {
  if (name.empty() || name == "Local") {
    return Local();
  }
  if (name == "UTC") {
    return Utc();
  }
  if (!SafeZoneName(name)) {
    return Fail("unknown time zone " + std::string(name));
  }
  // A folder of the zone database ("Asia/") opens as a stream but fails
  // on reading, which the stream reports by throwing.
  std::string path = "/usr/share/zoneinfo/" + std::string(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return Fail("unknown time zone " + std::string(name));
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    return Fail("unknown time zone " + std::string(name));
  }
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto table = std::make_shared<Table>();
  const unsigned char* begin = data.data();
  const unsigned char* end = begin + data.size();
  const unsigned char* next = ParseBlock(begin, end, 4, *table);
  if (next == nullptr) {
    return Fail("unknown time zone " + std::string(name));
  }
  // Byte 4 is the version; the first ParseBlock has already proved that 44 bytes exist. The 64-bit
  // block goes into its own table, so a malformed one leaves the 32-bit transitions in use.
  if (begin[4] >= '2') {
    Table wide;
    if (ParseBlock(next, end, 8, wide) != nullptr) {
      *table = std::move(wide);
    }
  }
  Zone z;
  z.name_ = std::string(name);
  z.kind_ = Kind::kTable;
  z.table_ = std::move(table);
  return z;
}

int Zone::OffsetAt(const DateTime& t) const {
  switch (kind_) {
    case Kind::kUtc:
      return 0;
    case Kind::kLocal:
      return ToLocal(t).utc_offset_seconds;
    case Kind::kTable:
      return table_->OffsetAtUnix(UnixOf(t));
  }
  return 0;
}

WallTime Zone::ToWall(const DateTime& t) const {
  if (kind_ == Kind::kLocal) {
    LocalParts p = ToLocal(t);
    return WallTime{p.year, p.month, p.day, p.hour, p.minute, p.second, p.micros};
  }
  auto shifted = t.tp + seconds(OffsetAt(t));
  // Rounding down keeps the time of day non-negative before 1970: one second before the epoch is
  // day -1 at 23:59:59.
  auto day = std::chrono::floor<std::chrono::days>(shifted);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<DateTime::Duration> hms{shifted - day};
  WallTime w;
  w.year = static_cast<int>(ymd.year());
  w.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  w.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  w.hour = static_cast<int>(hms.hours().count());
  w.minute = static_cast<int>(hms.minutes().count());
  w.second = static_cast<int>(hms.seconds().count());
  w.micros = static_cast<int>(hms.subseconds().count());
  return w;
}

DateTime Zone::FromWall(const WallTime& w) const {
  if (kind_ == Kind::kLocal) {
    return FromLocal(w.year, w.month, w.day, w.hour, w.minute, w.second, w.micros);
  }
  std::chrono::sys_days sd = std::chrono::year{w.year} / std::chrono::month{static_cast<unsigned>(w.month)} /
                             std::chrono::day{static_cast<unsigned>(w.day)};
  DateTime::TimePoint wall = DateTime::TimePoint(sd) + std::chrono::hours(w.hour) + std::chrono::minutes(w.minute) +
                             seconds(w.second) + std::chrono::microseconds(w.micros);
  if (kind_ == Kind::kUtc) {
    return DateTime(wall);
  }
  // The offset in force at that wall time (two passes settle transitions).
  DateTime guess(wall - seconds(OffsetAt(DateTime(wall))));
  // The first pass read the offset as if the wall time were UTC, which can fall on the wrong side
  // of a transition. Say +1 h becomes +2 h at 01:00 UTC and the wall shows 01:30: the first pass
  // takes +2 h and gives 23:30, where +1 h is in force, so this pass gives 00:30 UTC.
  guess = DateTime(wall - seconds(OffsetAt(guess)));
  return guess;
}

}  // namespace platform::sql
