/*
 * Runs the small helpers of the utils namespace on fixed inputs and on the current clock; the
 * tests share no state and can run in any order. The date cases give local calendar times and
 * expect them to land on fixed Unix seconds, so they hold only while the process runs in UTC+8.
 */
#include "internal/utils/utils.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using platform::DateTime;

TEST(GetUUID, CanonicalVersion4AndDistinct) {
  // The 4 that opens the third group is the version digit, and one of 8, 9, a or b must open the
  // fourth because the variant bits there are 10.
  static const std::regex kForm("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = utils::GetUUID();
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_TRUE(std::regex_match(id, kForm)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so 200 entries mean that no two ids were equal.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(GetTimestamp, IsUnixSecondsOfNow) {
  // The clock is read before and after the call, so a second that ticks over in between still
  // leaves ts within the two bounds.
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  auto ts = utils::GetTimestamp();
  auto after = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, after);
}

TEST(ValidTime, StrictlyAfterTheUtcEpoch) {
  // Tests run under TZ=Asia/Shanghai (UTC+8).
  struct Case {
    const char* name;
    DateTime t;
    bool valid;
  };
  // The 1 us case rules out a comparison of whole seconds, where it would count as 0 and look like
  // the epoch.
  const Case cases[] = {
      {"zero date-time", DateTime(), false},
      {"epoch", DateTime::FromUnix(0), false},
      {"epoch + 1 s", DateTime::FromUnix(1), true},
      {"epoch - 1 s", DateTime::FromUnix(-1), false},
      {"epoch + 1 us", DateTime(DateTime::TimePoint(std::chrono::microseconds(1))), true},
      {"local 1970-01-01 08:00:00 (+8) is the epoch", platform::FromLocal(1970, 1, 1, 8, 0, 0), false},
      {"local 1970-01-01 08:00:01 (+8)", platform::FromLocal(1970, 1, 1, 8, 0, 1), true},
      {"local 1970-01-01 00:00:00 (+8) is before it", platform::FromLocal(1970, 1, 1), false},
      {"now", DateTime::Now(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::ValidTime(c.t), c.valid) << c.name;
  }
}

TEST(HashCode, Crc32WidenedUnsigned) {
  struct Case {
    std::string text;
    std::int64_t crc;
  };
  // Published CRC-32 (IEEE) check values.
  const Case cases[] = {
      {"", 0},
      {"a", 0xE8B7BE43LL},
      {"123456789", 0xCBF43926LL},  // top bit set: stays above 2^31
      {"The quick brown fox jumps over the lazy dog", 0x414FA339LL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::HashCode(c.text), c.crc) << c.text;
  }
  // 2147483648 is 2^31. The CRC 0xCBF43926 is 3421780262; sign-extended from 32 bits it would be
  // -873187034.
  EXPECT_GE(utils::HashCode("123456789"), 2147483648LL);
}

TEST(GetTimeYmd, LocalMidnightOfTheSameDay) {
  struct Case {
    DateTime now;
    int y, m, d;
  };
  const Case cases[] = {
      {platform::FromLocal(2024, 5, 1, 23, 59, 59), 2024, 5, 1},
      {platform::FromLocal(2024, 5, 1, 0, 0, 0), 2024, 5, 1},
      {platform::FromLocal(2024, 12, 31, 12, 30, 0, 999999), 2024, 12, 31},
      // 16:30 UTC is already the next day in UTC+8.
      {DateTime::FromUnix(1714581000), 2024, 5, 2},
  };
  for (const auto& c : cases) {
    DateTime day = utils::GetTimeYmd(c.now);
    platform::LocalParts p = platform::ToLocal(day);
    EXPECT_EQ(p.year, c.y);
    EXPECT_EQ(p.month, c.m);
    EXPECT_EQ(p.day, c.d);
    EXPECT_EQ(p.hour, 0);
    EXPECT_EQ(p.minute, 0);
    EXPECT_EQ(p.second, 0);
    // The 31 December case goes in with 999999 microseconds, so clearing whole seconds alone would
    // fail here.
    EXPECT_EQ(p.micros, 0);
    // Local midnight in UTC+8 is 16:00 UTC of the day before.
    EXPECT_EQ(((day.Unix() % 86400) + 86400) % 86400, 16 * 3600);
  }
  platform::LocalParts today = platform::ToLocal(DateTime::Now());
  platform::LocalParts got = platform::ToLocal(utils::GetTimeYmd());
  EXPECT_EQ(got.day, today.day);
  EXPECT_EQ(got.hour, 0);
}

}  // namespace
