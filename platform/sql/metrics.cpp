#include "platform/sql/metrics.h"

#include <array>
#include <atomic>
#include <cstdint>

#include <fmt/format.h>

#include "platform/base/histogram.h"

namespace platform::sql {

namespace {

// Lock-free: statements finish on many threads at once. Each bucket counts
// its own range; the output cumulates them. Threads count into shards of
// their own cache lines, so that they do not fight over one; the output sums
// the shards.
struct alignas(64) Histogram {
  std::array<std::atomic<std::uint64_t>, kDurationBucketsMs.size()> le{};
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> sum_us{0};
};

constexpr std::size_t kShards = 16;

std::array<Histogram, kShards>& Statements() {
  static std::array<Histogram, kShards> shards;
  return shards;
}

Histogram& OwnShard() {
  static std::atomic<std::size_t> next{0};
  thread_local Histogram& h = Statements()[next.fetch_add(1, std::memory_order_relaxed) % kShards];
  return h;
}

}  // namespace

void ObserveStatement(std::chrono::nanoseconds took) {
  auto& h = OwnShard();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  if (us < 0) {
    us = 0;
  }
  if (std::size_t i = DurationBucket(std::chrono::microseconds(us)); i < h.le.size()) {
    h.le[i].fetch_add(1, std::memory_order_relaxed);
  }
  h.sum_us.fetch_add(static_cast<std::uint64_t>(us), std::memory_order_relaxed);
  h.count.fetch_add(1, std::memory_order_relaxed);
}

std::string MetricsText() {
  auto& shards = Statements();
  // A bucket is bumped before the count: read while statements finish, a
  // bucket could run ahead of the count, so each line is capped at it.
  std::uint64_t count = 0;
  for (const Histogram& h : shards) {
    count += h.count.load(std::memory_order_relaxed);
  }
  std::string out =
      "# HELP sql_client_requests_duration_ms SQL statement durations in milliseconds.\n"
      "# TYPE sql_client_requests_duration_ms histogram\n";
  DurationCounts le{};
  std::uint64_t sum_us = 0;
  for (const Histogram& h : shards) {
    for (std::size_t i = 0; i < le.size(); ++i) {
      le[i] += h.le[i].load(std::memory_order_relaxed);
    }
    sum_us += h.sum_us.load(std::memory_order_relaxed);
  }
  AppendDurationSeries(out, "sql_client_requests_duration_ms", "", le, count,
                       fmt::format("{:.3f}", static_cast<double>(sum_us) / 1000.0));
  return out;
}

}  // namespace platform::sql
