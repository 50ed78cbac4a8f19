/*
 * Exercises the helpers behind the HTTP server by direct calls, with no server running: path
 * cleaning, query parsing, routing, access lines, log throttling, gzip and random names. Most
 * tests are tables of input and expected result. Times are passed in as values, so nothing here
 * sleeps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "platform/base/gzip.h"
#include "platform/base/random.h"
#include "platform/http/accept.h"
#include "platform/http/access_log.h"
#include "platform/http/path.h"
#include "platform/http/router.h"
#include "tests/support/support.h"

namespace {

using platform::http::CleanPath;
using platform::http::ParseQuery;
using platform::http::Router;

// The result starts with a slash and, except for the root, does not end in one. Going up from the
// root stays there, so "/a/../../b" gives "/b". Dots count only as a whole segment, which leaves
// "..a", "b.." and "..." alone. In "/a/b/../c/./d/" the b is taken back and the dot skipped,
// giving "/a/c/d".
TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"/a/b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"a/b", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/../../b", "/b"},
      {"/../..", "/"},
      {"/a/b/../c/./d/", "/a/c/d"},
      {"/..a/b..", "/..a/b.."},
      {"/a/.../b", "/a/.../b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
  }
}

// Pairs keep their order and their duplicates. A piece with a broken escape or a semicolon is
// dropped whole while its neighbours survive, empty pieces are skipped, and "=x" still counts as a
// pair with an empty key.
TEST(ParseQuery, LenientPairs) {
  struct Case {
    const char* raw;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=%zz&b=1", {{"b", "1"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"k&v=&=x", {{"k", ""}, {"v", ""}, {"", "x"}}},
      {"q=a+b%20c%2B", {{"q", "a b c+"}}},
      {"x=%e4%bd%a0&y=%", {{"x", "你"}}},
      {"a=1;b=2&c=3", {{"c", "3"}}},
      {"&&a=1&", {{"a", "1"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseQuery(c.raw).pairs(), c.want) << c.raw;
  }
  auto q = ParseQuery("a=%zz&b=1&b=2");
  // Get returns the first value of a repeated key, and an empty string both for a dropped pair and
  // for a key that was not there.
  EXPECT_EQ(q.Get("a"), "");
  EXPECT_EQ(q.Get("b"), "1");
  EXPECT_EQ(q.Get("missing"), "");
}

// Unlike ParseQuery, this keeps a broken escape as written and leaves a plus sign as a plus.
TEST(PercentDecode, KeepsBadEscapes) {
  EXPECT_EQ(platform::http::PercentDecode("/a%20b/%zz/%4"), "/a b/%zz/%4");
  EXPECT_EQ(platform::http::PercentDecode("a+b"), "a+b");
}

TEST(Router, LiteralsBeforeVariablesWithBacktracking) {
  Router r;
  auto h = [](auto&, auto&) {};
  // Add returns something truthy on failure, so ASSERT_FALSE means the route was accepted. The
  // handler is a dummy, as the test looks up routes without running them.
  ASSERT_FALSE(r.Add("GET", "/a/b/c", h));
  ASSERT_FALSE(r.Add("GET", "/a/:x/d", h));
  ASSERT_FALSE(r.Add("GET", "/:1", h));
  ASSERT_FALSE(r.Add("POST", "/a/b/c", h));
  EXPECT_TRUE(r.Add("GET", "/a/:y/d", h)) << "same shape, other variable name";
  EXPECT_TRUE(r.Add("GET", "no-slash", h));

  auto m = r.Find("GET", "/a/b/d");  // literal "b" leads to a dead end; the variable matches
  ASSERT_EQ(m.outcome, Router::Outcome::kFound);
  EXPECT_EQ(*m.pattern, "/a/:x/d");
  ASSERT_EQ(m.vars.size(), 1u);
  EXPECT_EQ(m.vars[0], (std::pair<std::string, std::string>{"x", "b"}));

  // A variable can match an empty segment, so the bare root falls to "/:1".
  auto root = r.Find("GET", "/");
  ASSERT_EQ(root.outcome, Router::Outcome::kFound);
  EXPECT_EQ(*root.pattern, "/:1");
  EXPECT_EQ(root.vars[0].second, "");

  // The path is known but not under this method, so the outcome lists the methods that would work
  // instead of reporting it as not found.
  auto other = r.Find("PUT", "/a/b/c");
  EXPECT_EQ(other.outcome, Router::Outcome::kNotAllowed);
  EXPECT_EQ(other.allow, (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(r.Find("GET", "/x/y/z/w").outcome, Router::Outcome::kNotFound);
}

// A repeated event logs at most once a second, each line counting the
// events since the one before.
// The time of an access line reads as the quotient in milliseconds to one
// place did, ties included, which the binary value of the quotient decides.
TEST(AccessText, MillisecondsToOnePlace) {
  // 250 microseconds is an exact tie at 0.25 and goes to the even digit, 0.2. The others only look
  // like ties: 0.35 is stored slightly below its decimal value and gives 0.3, while 1.05 is stored
  // slightly above and gives 1.1.
  struct Case {
    long long us;
    const char* ms;
  } cases[] = {
      {0, "0.0"},     {49, "0.0"},    {50, "0.1"},       {149, "0.1"},        {150, "0.1"},
      {151, "0.2"},   {250, "0.2"},   {350, "0.3"},      {1050, "1.1"},       {2950, "3.0"},
      {999999, "1000.0"}, {123456789, "123456.8"},
  };
  for (const auto& c : cases) {
    auto took = std::chrono::duration_cast<platform::Context::Clock::duration>(std::chrono::microseconds(c.us));
    EXPECT_EQ(platform::http::AccessText(204, "OPTIONS", "/a?b=1", "127.0.0.1:5", "curl/8", took),
              std::string("[HTTP] 204 - OPTIONS /a?b=1 - 127.0.0.1:5 - curl/8 - ") + c.ms + "ms")
        << c.us;
  }
  // Below a microsecond is none.
  EXPECT_EQ(platform::http::AccessText(500, "GET", "/", "", "", std::chrono::nanoseconds(999)),
            "[HTTP] 500 - GET / -  -  - 0.0ms");
}

TEST(LogThrottle, OneLinePerIntervalWithTheCountSinceTheLast) {
  using std::chrono::milliseconds;
  platform::http::LogThrottle throttle(std::chrono::seconds(1));
  const auto t0 = platform::http::LogThrottle::Clock::time_point{} + std::chrono::hours(1);
  struct Hit {
    int at_ms;
    // The count includes the event that is logged: those at 1, 500 and 999 are silent, so the one
    // at 1000 reports 4. The one at 1500 is silent too, and 4000 reports 2.
    int logged;  // 0: no line
  } hits[] = {{0, 1}, {1, 0}, {500, 0}, {999, 0}, {1000, 4}, {1500, 0}, {4000, 2}, {4001, 0}};
  for (const auto& h : hits) {
    SCOPED_TRACE(h.at_ms);
    auto n = throttle.Hit(t0 + milliseconds(h.at_ms));
    EXPECT_EQ(n.value_or(0), static_cast<std::uint64_t>(h.logged));
  }
}

// Request bodies are inflated under the body limit and reply bodies without
// one: the limit is exact, a stream cut short or corrupt keeps what came out
// before it, and anything else is no gzip at all.
TEST(Gunzip, LimitsAndDamagedStreams) {
  std::string plain;
  for (int i = 0; plain.size() < 100000; ++i) {
    plain += std::to_string(i * 7919) + ",";  // compresses, yet spans several output steps
  }
  const std::string packed = testsupport::Gzip(plain);
  std::string bad_crc = packed;
  // A gzip stream ends in a four-byte checksum and a four-byte length, so the eighth byte from the
  // end is the first of the checksum. The exclusive or is sure to change it.
  bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x55);
  using S = platform::GunzipStatus;
  // Going over the limit returns no output at all, whereas a damaged trailer returns the full text
  // along with the error status. Two bytes of magic count as a stream cut short, not as a bad
  // header.
  struct Case {
    const char* name;
    std::string in;
    size_t limit;
    S status;
    std::string out;
  } cases[] = {
      {"no limit", packed, SIZE_MAX, S::kOk, plain},
      {"exactly the limit", packed, plain.size(), S::kOk, plain},
      {"one byte over the limit", packed, plain.size() - 1, S::kTooLarge, ""},
      {"tiny limit", packed, 1, S::kTooLarge, ""},
      {"trailer cut off", packed.substr(0, packed.size() - 3), SIZE_MAX, S::kTruncated, plain},
      {"wrong checksum", bad_crc, SIZE_MAX, S::kBadData, plain},
      {"plain text", "not gzip at all", SIZE_MAX, S::kBadHeader, ""},
      {"empty", "", SIZE_MAX, S::kBadHeader, ""},
      {"magic only", "\x1f\x8b", SIZE_MAX, S::kTruncated, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = platform::Gunzip(c.in, c.limit);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
  // Cut in the middle of the data: a proper prefix of the text.
  auto half = platform::Gunzip(packed.substr(0, packed.size() / 2));
  EXPECT_EQ(half.status, S::kTruncated);
  EXPECT_FALSE(half.out.empty());
  EXPECT_LT(half.out.size(), plain.size());
  // Whatever came out before the cut must match the start of the text exactly.
  EXPECT_EQ(plain.compare(0, half.out.size(), half.out), 0);
}

TEST(RandomHex, LengthAlphabetAndNoRepeats) {
  std::set<std::string> seen;
  for (size_t bytes : {0u, 1u, 7u, 8u, 9u, 16u, 30u}) {
    for (int i = 0; i < 50; ++i) {
      auto h = platform::RandomHex(bytes);
      ASSERT_EQ(h.size(), bytes * 2);
      EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
      // Short names repeat by chance, as one byte has just 256 values for 50 draws. From 8 bytes
      // on a repeat is practically impossible, so one would point to a broken generator.
      if (bytes >= 8) {
        EXPECT_TRUE(seen.insert(h).second) << h;
      }
    }
  }
}

}  // namespace
