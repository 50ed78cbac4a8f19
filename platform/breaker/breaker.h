#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/adaptive_mutex.h"
#include "platform/base/error.h"

namespace platform::breaker {

// Returned while a breaker sheds calls.
inline const Error ErrServiceUnavailable = Error::Sentinel("circuit breaker is open");

// Adaptive client-side throttling: over a rolling window the breaker counts
// calls and accepted (successful) calls, and rejects a new call with
// probability max(0, (total - protection - k*accepted) / (total + 1)).
// It needs no half-open state: as soon as calls succeed again the ratio
// falls and traffic returns gradually. Shed calls are not counted, so the
// window holds the outcomes of calls the service actually got. Safe for
// concurrent use.
class Breaker {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::chrono::milliseconds window{10000};  // rolling window
    int buckets = 40;                         // window / buckets = bucket width
    double k = 1.5;                           // higher k sheds later
    int64_t protection = 5;                   // calls always let through per window
    // Injectable for tests: the clock and a uniform draw in [0, 1).
    std::function<Clock::time_point()> now;
    std::function<double()> random;
  };

  // The outcome of an allowed call must be reported exactly once.
  class Promise {
   public:
    void Accept() const;
    void Reject() const;

   private:
    friend class Breaker;
    explicit Promise(Breaker* b) : b_(b) {}
    Breaker* b_;
  };

  explicit Breaker(std::string name);
  Breaker(std::string name, Options opts);
  Breaker(const Breaker&) = delete;
  Breaker& operator=(const Breaker&) = delete;

  const std::string& Name() const { return name_; }

  // ErrServiceUnavailable when the call is shed; else a promise to report on.
  Result<Promise> Allow();

  // Runs fn unless shed. acceptable decides whether fn's error counts as a
  // success (default: only "no error" does). Returns fn's error, or
  // ErrServiceUnavailable without running fn.
  Error Do(const std::function<Error()>& fn,
           const std::function<bool(const Error&)>& acceptable = nullptr);

  void MarkSuccess();
  void MarkFailure();

 private:
  struct Bucket {
    int64_t total = 0;
    int64_t accepted = 0;
  };
  void Add(bool accepted);
  // Drops buckets that left the window; caller holds mu_.
  void Roll(Clock::time_point now);
  Clock::time_point Now() const;

  std::string name_;
  Options opts_;
  std::chrono::nanoseconds width_;
  AdaptiveMutex mu_;
  std::vector<Bucket> ring_;
  int64_t total_ = 0;
  int64_t accepted_ = 0;
  size_t head_ = 0;               // bucket of last_
  Clock::time_point last_{};      // start of bucket head_
  bool started_ = false;
};

// Process-wide breakers by name (e.g. an RPC target and method, a route),
// created on first use and kept for the life of the process.
Breaker& Get(std::string_view name);

}  // namespace platform::breaker
