#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform::http {

// Load shedding: a request is refused when the CPU reading is over the
// threshold and more requests are in flight than the service has shown it
// can carry. That capacity is estimated from a rolling window of 5 s in 50
// buckets of 100 ms, each holding the requests that finished well in it and
// their total time: capacity = the best bucket's finished count per second
// times the lowest bucket mean response time (throughput x latency, the
// requests the service keeps busy at its best). The bucket being filled is
// left out. With no history the estimate is one request per bucket at one
// second each (10 in flight), so a cold start is not shed at once.
// Safe for concurrent use.
class Shedder {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::int64_t cpu_threshold = 900;      // thousandths
    std::function<std::int64_t()> cpu;     // the latest CPU reading
    std::function<Clock::time_point()> now;  // injectable for tests
  };

  explicit Shedder(Options opts);

  // True when the request may go on; it must then be reported with Finish.
  // False when it is shed: not counted in flight.
  bool Allow();
  // took: the request's response time; ok: it finished without a 5xx, so
  // it counts towards the throughput estimate.
  void Finish(Clock::duration took, bool ok);

  std::int64_t InFlight() const { return flying_.load(); }
  // The in-flight requests the window can carry (at least 1).
  std::int64_t MaxFlight();

 private:
  static constexpr int kBuckets = 50;
  static constexpr auto kBucketWidth = std::chrono::milliseconds(100);
  struct Bucket {
    std::int64_t passed = 0;
    double rt_ms = 0;  // total response time of the passed requests
  };
  void Roll(Clock::time_point now);  // caller holds mu_
  Clock::time_point Now() const { return opts_.now ? opts_.now() : Clock::now(); }

  Options opts_;
  std::atomic<std::int64_t> flying_{0};
  std::mutex mu_;
  std::array<Bucket, kBuckets> ring_{};
  size_t head_ = 0;
  Clock::time_point head_start_{};
  bool started_ = false;
};

}  // namespace platform::http
