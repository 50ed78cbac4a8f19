#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The duration histograms of the metrics listener (HTTP routes, RPC calls,
// SQL statements) share their bucket bounds and their text form, so that
// one dashboard reads them all alike.
namespace platform {

inline constexpr std::array<std::int64_t, 8> kDurationBucketsMs = {5, 10, 25, 50, 100, 250, 500, 1000};
using DurationCounts = std::array<std::uint64_t, kDurationBucketsMs.size()>;

// The first bucket whose bound holds d, or kDurationBucketsMs.size() past
// the last one. d is compared in its own representation: integer
// microseconds put 5.0004 ms into the 5 ms bucket, double milliseconds do not.
template <class Rep, class Period>
constexpr std::size_t DurationBucket(std::chrono::duration<Rep, Period> d) {
  std::size_t i = 0;
  while (i < kDurationBucketsMs.size() && d > std::chrono::milliseconds(kDurationBucketsMs[i])) {
    ++i;
  }
  return i;
}

// One histogram under its owner's lock: a count per bucket (not cumulated).
struct DurationHistogram {
  DurationCounts le{};
  std::uint64_t count = 0;
  double sum_ms = 0;

  void Observe(std::chrono::nanoseconds took) {
    std::chrono::duration<double, std::milli> ms = took;
    if (std::size_t i = DurationBucket(ms); i < le.size()) {
      le[i]++;
    }
    count++;
    sum_ms += ms.count();
  }
};

// Appends one series in the Prometheus text format: the cumulated buckets,
// "+Inf", "<name>_sum" with the caller's text of the sum, and "<name>_count".
// labels ("method=\"GET\"", or empty) lead every label set. A bucket never
// shows more than count, for counters that are read while being bumped.
void AppendDurationSeries(std::string& out, std::string_view name, std::string_view labels,
                          std::span<const std::uint64_t, kDurationBucketsMs.size()> le, std::uint64_t count,
                          std::string_view sum);

}  // namespace platform
