/*
 * Refuses work when the CPU is over its threshold and requests in flight have reached a limit
 * derived from recent successes. Allow counts a request in; Finish counts it out and feeds the
 * bucket ring that MaxFlight reads, so call Finish once per true Allow, never after a refusal.
 */
#include "platform/http/shedder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::http {

Shedder::Shedder(Options opts) : opts_(std::move(opts)) {}

void Shedder::Roll(Clock::time_point now) {
  if (!started_) {
    started_ = true;
    head_start_ = now;
    return;
  }
  if (now < head_start_ + kBucketWidth) {
    return;
  }
  auto steps = (now - head_start_) / kBucketWidth;
  auto clear = std::min<std::int64_t>(steps, kBuckets);
  for (std::int64_t i = 0; i < clear; ++i) {
    head_ = (head_ + 1) % kBuckets;
    ring_[head_] = Bucket{};
  }
  // Advances by whole buckets, so the leftover time still counts towards the next one.
  head_start_ += steps * kBucketWidth;
}

std::int64_t Shedder::MaxFlight() {
  std::int64_t max_pass = 0;
  double min_rt = std::numeric_limits<double>::infinity();
  {
    std::lock_guard lock(mu_);
    Roll(Now());
    for (size_t i = 0; i < ring_.size(); ++i) {
      // The current bucket is still filling, and an empty one would divide by zero.
      if (i == head_ || ring_[i].passed == 0) {
        continue;
      }
      max_pass = std::max(max_pass, ring_[i].passed);
      min_rt = std::min(min_rt, ring_[i].rt_ms / static_cast<double>(ring_[i].passed));
    }
  }
  if (max_pass == 0) {
    max_pass = 1;
    min_rt = 1000;
  }
  constexpr double kBucketsPerSecond = 1000.0 / static_cast<double>(kBucketWidth.count());
  // With 100 ms buckets, 20 passes averaging 50 ms give 20 * 10 * 0.05 = 10.
  double flight = static_cast<double>(max_pass) * kBucketsPerSecond * (min_rt / 1000.0);
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(flight)));
}

bool Shedder::Allow() {
  if (opts_.cpu && opts_.cpu() > opts_.cpu_threshold && flying_.load() >= MaxFlight()) {
    return false;
  }
  flying_.fetch_add(1);
  return true;
}

void Shedder::Finish(Clock::duration took, bool ok) {
  flying_.fetch_sub(1);
  // Failures free their slot but leave the pass counts and latencies untouched.
  if (!ok) {
    return;
  }
  double ms = std::chrono::duration<double, std::milli>(took).count();
  std::lock_guard lock(mu_);
  Roll(Now());
  ring_[head_].passed++;
  ring_[head_].rt_ms += ms;
}

}  // namespace platform::http
