#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

// The deadline of the request the current thread is working for. The HTTP
// server sets it around a route's handler; clients whose calls take no
// context (SQL statements, Redis commands, the outbound HTTP helper) bound
// each call by it as well as by their own limits, so a worker blocked on a
// hung dependency is freed when its request's time limit passes. Threads
// working for no request (start-up, background tasks) have none.
namespace platform {

using DeadlineClock = std::chrono::steady_clock;

namespace detail {
inline thread_local std::optional<DeadlineClock::time_point> call_deadline;
}  // namespace detail

inline std::optional<DeadlineClock::time_point> CallDeadline() { return detail::call_deadline; }

// Sets the thread's call deadline for its lifetime, restoring the previous one.
class CallDeadlineScope {
 public:
  explicit CallDeadlineScope(std::optional<DeadlineClock::time_point> deadline) : saved_(detail::call_deadline) {
    detail::call_deadline = deadline;
  }
  ~CallDeadlineScope() { detail::call_deadline = saved_; }
  CallDeadlineScope(const CallDeadlineScope&) = delete;
  CallDeadlineScope& operator=(const CallDeadlineScope&) = delete;

 private:
  std::optional<DeadlineClock::time_point> saved_;
};

// The end of a call that may take `limit` from now: the earlier of that and
// the thread's call deadline.
inline DeadlineClock::time_point CallEnd(DeadlineClock::duration limit) {
  auto end = DeadlineClock::now() + limit;
  if (auto d = detail::call_deadline) {
    end = std::min(end, *d);
  }
  return end;
}

// `limit`, shortened to the time left before the thread's call deadline
// (zero once it has passed).
template <class Rep, class Period>
std::chrono::duration<Rep, Period> CallLimit(std::chrono::duration<Rep, Period> limit) {
  if (auto d = detail::call_deadline) {
    auto left = std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(*d - DeadlineClock::now());
    return std::clamp(left, std::chrono::duration<Rep, Period>::zero(), limit);
  }
  return limit;
}

}  // namespace platform
