#include "platform/sql/metrics.h"

#include <array>
#include <atomic>
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace platform::sql {

namespace {

constexpr std::array<std::int64_t, 8> kBucketsMs = {5, 10, 25, 50, 100, 250, 500, 1000};

// Lock-free: statements finish on many threads at once. Each bucket counts
// its own range; the output cumulates them.
struct Histogram {
  std::array<std::atomic<std::uint64_t>, kBucketsMs.size()> le{};
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> sum_us{0};
};

Histogram& Statements() {
  static Histogram h;
  return h;
}

}  // namespace

void ObserveStatement(std::chrono::nanoseconds took) {
  auto& h = Statements();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  if (us < 0) {
    us = 0;
  }
  for (size_t i = 0; i < kBucketsMs.size(); ++i) {
    if (us <= kBucketsMs[i] * 1000) {
      h.le[i].fetch_add(1, std::memory_order_relaxed);
      break;
    }
  }
  h.sum_us.fetch_add(static_cast<std::uint64_t>(us), std::memory_order_relaxed);
  h.count.fetch_add(1, std::memory_order_relaxed);
}

std::string MetricsText() {
  auto& h = Statements();
  // A bucket is bumped before the count: read while statements finish, a
  // bucket could run ahead of the count, so each line is capped at it.
  std::uint64_t count = h.count.load(std::memory_order_relaxed);
  std::string out =
      "# HELP sql_client_requests_duration_ms SQL statement durations in milliseconds.\n"
      "# TYPE sql_client_requests_duration_ms histogram\n";
  std::uint64_t cum = 0;
  for (size_t i = 0; i < kBucketsMs.size(); ++i) {
    cum += h.le[i].load(std::memory_order_relaxed);
    out += fmt::format("sql_client_requests_duration_ms_bucket{{le=\"{}\"}} {}\n", kBucketsMs[i], std::min(cum, count));
  }
  out += fmt::format("sql_client_requests_duration_ms_bucket{{le=\"+Inf\"}} {}\n", count);
  out += fmt::format("sql_client_requests_duration_ms_sum {:.3f}\n",
                     static_cast<double>(h.sum_us.load(std::memory_order_relaxed)) / 1000.0);
  out += fmt::format("sql_client_requests_duration_ms_count {}\n", count);
  return out;
}

}  // namespace platform::sql
