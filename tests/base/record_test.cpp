/*
 * Checks how record fields get their text keys and how date-times turn into text and back. The
 * field tests read the list that Fields builds from a described struct. The date-time tests
 * compare the formatters with printf output over some twelve thousand years, then cover RFC 3339
 * parsing, refusals and round trips. Several expected offsets rely on the process running in the
 * Shanghai time zone.
 */
#include "platform/base/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/base/datetime.h"

namespace {

struct VorlixMktPartTimeUser {
  std::string IponeNumber;
  std::int64_t UserId = 0;
  std::string Id;
};
BOOST_DESCRIBE_STRUCT(VorlixMktPartTimeUser, (), (IponeNumber, UserId, Id))

struct Reply {
  std::string UserInfo;
  std::string Token;
  // Entries line up with the described members by position: the first sets the key of UserInfo to
  // "userInfo", the second marks Token as optional.
  static constexpr std::array kFields = {platform::FieldSpec{"userInfo"}, platform::FieldSpec{"token", true}};
};
BOOST_DESCRIBE_STRUCT(Reply, (), (UserInfo, Token))

TEST(Record, KeysAreSnakeCaseUnlessDeclared) {
  const auto& f = platform::Fields<VorlixMktPartTimeUser>();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].key, "ipone_number");
  EXPECT_EQ(f[1].key, "user_id");
  EXPECT_EQ(f[2].key, "id");
  const auto& r = platform::Fields<Reply>();
  EXPECT_EQ(r[0].key, "userInfo");
  EXPECT_FALSE(r[0].optional);
  EXPECT_TRUE(r[1].optional);
}

// The texts printf's forms give, over the local parts, across years of one
// to five digits, fractions of every length and the zone's past offsets
// (Shanghai's local mean time and its summer times among them).
TEST(DateTime, TextsMatchPrintfsFormsAcrossTheCalendar) {
  auto printf_text = [](const char* form, auto... v) {
    char buf[96];
    std::snprintf(buf, sizeof(buf), form, v...);
    return std::string(buf);
  };
  // Cycled by sample index to vary the length of the fraction: 120000 must print as ".12", 1 as
  // ".000001" and 0 as no fraction at all.
  const long long micros[] = {0, 1, 10, 120000, 999999, 500000, 123456, 40};
  int checked = 0;
  // Starts one second after 0001-01-01T00:00:00Z and steps by about 90 days plus one more second
  // per sample, which shifts the time of day. Some 382 billion seconds at about 7.8 million a step
  // give roughly 49,000 samples, so the final count check catches a loop that ends early.
  for (long long secs = -62135596800LL + 1; secs < 320000000000LL; secs += 7777777LL + checked % 86400) {
    const platform::DateTime t(platform::DateTime::TimePoint(std::chrono::seconds(secs)) +
                               std::chrono::microseconds(micros[checked % 8]));
    platform::LocalParts p = platform::ToLocal(t);
    ASSERT_EQ(platform::FormatLocalDateTime(t), printf_text("%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month,
                                                            p.day, p.hour, p.minute, p.second));
    ASSERT_EQ(platform::FormatLocalDate(t), printf_text("%04d-%02d-%02d", p.year, p.month, p.day));
    const std::string rfc = platform::FormatRfc3339(t);
    // Integer division cuts the offset to whole minutes. Local mean time, 29143 seconds, becomes
    // 29100 and differs, so the RFC 3339 text is not compared for that sample; a separate test
    // covers such offsets.
    const int off = p.utc_offset_seconds / 60 * 60;
    if (off == p.utc_offset_seconds) {
      std::string want = printf_text("%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                                     p.second);
      if (p.micros != 0) {
        std::string frac = printf_text(".%06d", p.micros);
        // Strips trailing zeros, so ".120000" becomes ".12". The test for nonzero micros above
        // guarantees that a digit remains after the dot.
        frac.erase(frac.find_last_not_of('0') + 1);
        want += frac;
      }
      const int a = off < 0 ? -off : off;
      want += off == 0 ? std::string("Z") : printf_text("%c%02d:%02d", off < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
      ASSERT_EQ(rfc, want) << secs;
    }
    ++checked;
  }
  EXPECT_GT(checked, 40000);
}

TEST(DateTime, Rfc3339InLocalZoneAndBack) {
  // Tests run under TZ=Asia/Shanghai.
  auto t = platform::FromLocal(2024, 5, 1, 9, 30, 0);
  EXPECT_EQ(platform::FormatRfc3339(t), "2024-05-01T09:30:00+08:00");
  EXPECT_EQ(t.Unix(), 1714527000);
  EXPECT_EQ(platform::FormatLocalDateTime(t), "2024-05-01 09:30:00");
  auto back = platform::ParseRfc3339("2024-05-01T01:30:00Z");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  // A default DateTime prints in UTC with "Z", not in the local zone like the times above.
  EXPECT_EQ(platform::FormatRfc3339(platform::DateTime()), "0001-01-01T00:00:00Z");
  EXPECT_FALSE(platform::ParseRfc3339("2024-02-30T00:00:00Z"));
  EXPECT_FALSE(platform::ParseRfc3339("2024-05-01 01:30:00Z"));
}

TEST(DateTime, Rfc3339RefusesMalformedNumbers) {
  // Each of these once threw out of the parser or read a signed field.
  for (const char* text : {"2024-05-01T01:30:00+(8:00", "2024-05-01T01:30:00+08:x0", "2024-05-01T-1:30:00Z",
                           "2024-05-01T01:-3:00Z", "2024-05-01T01:30: 5Z", "+024-05-01T01:30:00Z",
                           "2024-05-01T01:30:00+24:00", "2024-05-01T01:30:00-08:60"}) {
    SCOPED_TRACE(text);
    std::optional<platform::DateTime> t;
    EXPECT_NO_THROW(t = platform::ParseRfc3339(text));
    EXPECT_FALSE(t);
  }
  auto t = platform::ParseRfc3339("2024-05-01T01:30:00.5-08:30");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Unix(), 1714527000 + 8 * 3600 + 30 * 60);  // 01:30 UTC plus 8:30
}

}  // namespace

namespace {

// Before 1901 Shanghai kept local mean time, +08:05:43, which RFC 3339 cannot
// write; the text must still name the same instant.
TEST(DateTime, Rfc3339OfAnOldLocalMeanTimeRoundTrips) {
  for (const char* text : {"1013-01-02T03:09:48.123+08:05", "1890-06-01T00:00:00+08:05"}) {
    auto t = platform::ParseRfc3339(text);
    ASSERT_TRUE(t) << text;
    // The real offset is 43 seconds more than the written +08:05, so the local clock reads
    // 03:10:31.123 for the first text. The formatter has to give the time as seen at +08:05 for
    // the instant to survive.
    std::string written = platform::FormatRfc3339(*t);
    auto back = platform::ParseRfc3339(written);
    ASSERT_TRUE(back) << written;
    EXPECT_EQ(*back, *t) << text << " -> " << written;
    EXPECT_EQ(written, text);
  }
  // Whole-minute offsets are written as before.
  EXPECT_EQ(platform::FormatRfc3339(platform::FromLocal(2024, 5, 1, 9, 30, 0)), "2024-05-01T09:30:00+08:00");
}

}  // namespace
