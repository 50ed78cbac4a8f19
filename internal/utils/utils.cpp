/*
 * Makes random identifiers, reads the clock, computes checksums and finds the bounds of a local
 * day. The day functions split an instant into local calendar parts and build midnight back from
 * them, so the process's zone decides where a day starts.
 */
#include "internal/utils/utils.h"

#include <openssl/rand.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <stdexcept>

namespace utils {

std::string GetUUID() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // No strong randomness means no safe identifiers: an internal fault.
    throw std::runtime_error("uuid: random source failed");
  }
  // The high four bits become the version: 0xab turns into 0x4b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // The top two bits become 10, the variant: 0xff turns into 0xbf, so this digit is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12 digits, 36 characters in
    // all.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

std::int64_t GetTimestamp() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool ValidTime(const platform::DateTime& t) {
  return t.tp > platform::DateTime::TimePoint(std::chrono::sys_days{std::chrono::year{1970} / 1 / 1});
}

std::int64_t HashCode(std::string_view s) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(s.data()), s.size());
  // Going through uint32 keeps a checksum with its top bit set positive. Empty input gives 0.
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(crc));
}

platform::DateTime GetTimeYmd() { return GetTimeYmd(platform::DateTime::Now()); }

platform::DateTime GetTimeYmd(const platform::DateTime& now) {
  platform::LocalParts local = platform::ToLocal(now);
  return platform::FromLocal(local.year, local.month, local.day);
}

LocalDay Today(const platform::DateTime& now) {
  platform::LocalParts local = platform::ToLocal(now);
  // The calendar does the carry, so 31 January is followed by 1 February; adding 24 hours to start
  // would miss midnight when the clocks change.
  std::chrono::year_month_day next{std::chrono::sys_days{std::chrono::year{local.year} /
                                                         static_cast<unsigned>(local.month) /
                                                         static_cast<unsigned>(local.day)} +
                                   std::chrono::days{1}};
  LocalDay d;
  d.date = platform::FormatLocalDate(now);
  d.start = platform::FromLocal(local.year, local.month, local.day);
  d.end = platform::FromLocal(static_cast<int>(next.year()), static_cast<int>(static_cast<unsigned>(next.month())),
                              static_cast<int>(static_cast<unsigned>(next.day())));
  return d;
}

}  // namespace utils
