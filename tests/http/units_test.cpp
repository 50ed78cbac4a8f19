#include <gtest/gtest.h>

#include "platform/http/accept.h"
#include "platform/http/path.h"
#include "platform/http/router.h"

namespace {

using platform::http::CleanPath;
using platform::http::ParseQuery;
using platform::http::Router;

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
  EXPECT_EQ(q.Get("a"), "");
  EXPECT_EQ(q.Get("b"), "1");
  EXPECT_EQ(q.Get("missing"), "");
}

TEST(PercentDecode, KeepsBadEscapes) {
  EXPECT_EQ(platform::http::PercentDecode("/a%20b/%zz/%4"), "/a b/%zz/%4");
  EXPECT_EQ(platform::http::PercentDecode("a+b"), "a+b");
}

TEST(Router, LiteralsBeforeVariablesWithBacktracking) {
  Router r;
  auto h = [](auto&, auto&) {};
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

  auto root = r.Find("GET", "/");
  ASSERT_EQ(root.outcome, Router::Outcome::kFound);
  EXPECT_EQ(*root.pattern, "/:1");
  EXPECT_EQ(root.vars[0].second, "");

  auto other = r.Find("PUT", "/a/b/c");
  EXPECT_EQ(other.outcome, Router::Outcome::kNotAllowed);
  EXPECT_EQ(other.allow, (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(r.Find("GET", "/x/y/z/w").outcome, Router::Outcome::kNotFound);
}

// A repeated event logs at most once a second, each line counting the
// events since the one before.
TEST(LogThrottle, OneLinePerIntervalWithTheCountSinceTheLast) {
  using std::chrono::milliseconds;
  platform::http::LogThrottle throttle(std::chrono::seconds(1));
  const auto t0 = platform::http::LogThrottle::Clock::time_point{} + std::chrono::hours(1);
  struct Hit {
    int at_ms;
    int logged;  // 0: no line
  } hits[] = {{0, 1}, {1, 0}, {500, 0}, {999, 0}, {1000, 4}, {1500, 0}, {4000, 2}, {4001, 0}};
  for (const auto& h : hits) {
    SCOPED_TRACE(h.at_ms);
    auto n = throttle.Hit(t0 + milliseconds(h.at_ms));
    EXPECT_EQ(n.value_or(0), static_cast<std::uint64_t>(h.logged));
  }
}

}  // namespace
