/*
 * Collects request counts and response times and condenses them into one log line per interval.
 * Add and Drop update shared counters under mu_; Take summarises and resets them in the same
 * locked step, so no request is lost or counted in two intervals. Line only formats a Summary and
 * derives the rate from the interval length.
 */
#include "platform/http/stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace platform::http {

void Stats::Add(std::chrono::nanoseconds took) {
  double ms = std::chrono::duration<double, std::milli>(took).count();
  std::lock_guard lock(mu_);
  ++requests_;
  sum_ms_ += ms;
  if (samples_.size() < kMaxSamples) {
    samples_.push_back(ms);
    return;
  }
  // Reservoir sampling: every request of the interval is kept with equal chance.
  auto slot = std::uniform_int_distribution<std::int64_t>(0, requests_ - 1)(rng_);
  // The 200000th request draws from 0 to 199999, so it replaces a kept sample with a chance of one
  // half.
  if (slot < static_cast<std::int64_t>(kMaxSamples)) {
    samples_[static_cast<size_t>(slot)] = ms;
  }
}

void Stats::Drop() {
  std::lock_guard lock(mu_);
  ++drops_;
}

Stats::Summary Stats::Take() {
  std::vector<double> samples;
  Summary s;
  {
    std::lock_guard lock(mu_);
    // Swapping moves the sort out of the lock. requests_ must restart together with the samples,
    // because Add's draw uses it as the position in the interval.
    samples.swap(samples_);
    s.requests = requests_;
    s.drops = drops_;
    s.avg_ms = requests_ > 0 ? sum_ms_ / static_cast<double>(requests_) : 0;
    requests_ = 0;
    drops_ = 0;
    sum_ms_ = 0;
  }
  if (samples.empty()) {
    return s;
  }
  std::sort(samples.begin(), samples.end());
  // Nearest rank: the smallest time with at least p of the samples at or below it.
  auto at = [&](double p) {
    // With 10 samples, p50 gives rank 5 (index 4) and p99 gives ceil(9.9) = 10, the largest.
    auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(samples.size())));
    return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
  };
  s.p50_ms = at(0.50);
  s.p90_ms = at(0.90);
  s.p99_ms = at(0.99);
  return s;
}

std::string Stats::Line(const Summary& s, std::chrono::milliseconds interval) {
  // The 1 ms floor keeps a zero interval from dividing by zero.
  double secs = std::max(0.001, static_cast<double>(interval.count()) / 1000.0);
  if (s.requests == 0) {
    return fmt::format("[HTTP] stats - requests: 0, qps: 0.0/s, drops: {}", s.drops);
  }
  return fmt::format(
      "[HTTP] stats - requests: {}, qps: {:.1f}/s, drops: {}, avg: {:.1f}ms, p50: {:.1f}ms, p90: {:.1f}ms, "
      "p99: {:.1f}ms",
      s.requests, static_cast<double>(s.requests) / secs, s.drops, s.avg_ms, s.p50_ms, s.p90_ms, s.p99_ms);
}

}  // namespace platform::http
