#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/base/adaptive_mutex.h"

namespace platform::http {

// Request statistics over one interval, for the periodic log line:
// requests finished, requests dropped (shed, refused by a breaker or by the
// concurrency limit), and response-time percentiles. Keeps at most
// kMaxSamples times per interval (a uniform sample beyond that), so memory
// stays bounded under any load. Safe for concurrent use.
class Stats {
 public:
  static constexpr size_t kMaxSamples = 100000;

  void Add(std::chrono::nanoseconds took);
  void Drop();

  struct Summary {
    std::int64_t requests = 0;
    std::int64_t drops = 0;
    double avg_ms = 0, p50_ms = 0, p90_ms = 0, p99_ms = 0;
  };
  // The summary of the interval so far; resets for the next one.
  Summary Take();
  // One log line for a summary over an interval of the given length.
  static std::string Line(const Summary& s, std::chrono::milliseconds interval);

 private:
  AdaptiveMutex mu_;
  std::int64_t requests_ = 0;
  std::int64_t drops_ = 0;
  double sum_ms_ = 0;
  std::vector<double> samples_;
  std::mt19937_64 rng_{std::random_device{}()};
};

}  // namespace platform::http
