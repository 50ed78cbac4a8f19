#include "platform/http/shedder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using platform::http::Shedder;
using std::chrono::milliseconds;

struct Finish {
  int count;
  int ms;
  bool ok;
};

// Requests finished in successive 100 ms buckets, then `idle` empty
// buckets, then the capacity read in the bucket after.
struct Case {
  const char* name;
  std::vector<std::vector<Finish>> buckets;
  int idle;
  std::int64_t max_flight;
};

TEST(Shedder, CapacityIsBestThroughputTimesLowestLatency) {
  const Case cases[] = {
      {"no history: ten in flight", {}, 0, 10},
      {"30 per bucket at 50 ms", {{{30, 50, true}}}, 0, 15},  // 300/s x 0.05 s
      {"best count and best latency may come from different buckets",
       {{{20, 200, true}}, {{5, 10, true}}}, 0, 2},  // 200/s x 0.01 s
      {"a bucket's mean counts, not its fastest request", {{{1, 10, true}, {1, 290, true}}}, 0, 3},
      {"5xx replies add no throughput", {{{50, 100, false}, {4, 100, true}}}, 0, 4},
      {"the bucket being filled is left out", {{{20, 100, true}}, {{90, 100, true}}}, -1, 20},
      {"history within the window is kept", {{{40, 100, true}}}, 48, 40},
      {"history older than the window is forgotten", {{{40, 100, true}}}, 49, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto now = Shedder::Clock::time_point{} + std::chrono::hours(1);
    Shedder s({.cpu_threshold = 900, .cpu = [] { return 0; }, .now = [&] { return now; }});
    s.MaxFlight();  // starts the window at now
    for (size_t b = 0; b < c.buckets.size(); ++b) {
      for (const auto& f : c.buckets[b]) {
        for (int i = 0; i < f.count; ++i) {
          ASSERT_TRUE(s.Allow());
          s.Finish(milliseconds(f.ms), f.ok);
        }
      }
      // idle -1: the last bucket stays the one being filled.
      if (b + 1 < c.buckets.size() || c.idle >= 0) {
        now += milliseconds(100);
      }
    }
    now += milliseconds(100) * std::max(0, c.idle);
    EXPECT_EQ(s.MaxFlight(), c.max_flight);
    EXPECT_EQ(s.InFlight(), 0);
  }
}

TEST(Shedder, ShedsOnlyWhenBothCpuAndFlightAreOver) {
  std::int64_t cpu = 0;
  Shedder s({.cpu_threshold = 900, .cpu = [&] { return cpu; }, .now = {}});
  // No history: capacity 10.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(s.Allow());
  }
  cpu = 900;  // at the threshold is not over it
  EXPECT_TRUE(s.Allow());
  s.Finish(milliseconds(1), false);
  cpu = 901;
  EXPECT_FALSE(s.Allow());
  EXPECT_EQ(s.InFlight(), 10);  // a shed request is not in flight
  s.Finish(milliseconds(1), false);
  EXPECT_TRUE(s.Allow());  // nine in flight: below capacity again
  cpu = 0;
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(s.Allow());  // low CPU: any number in flight
  }
}

}  // namespace
