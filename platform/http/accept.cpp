/*
 * Slows accepting down when descriptors or memory run out, thins out repeated error lines, and
 * raises and divides the open-file limit.
 */
#include "platform/http/accept.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace platform::http {

bool IsResourceExhausted(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) {
    return false;
  }
  const int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

std::chrono::milliseconds AcceptBackoff::Next() {
  auto now = next_;
  // Successive calls give 5, 10, 20 and so on to 640 ms, then 1000, as 1280 is cut to kMax.
  next_ = std::min(next_ * 2, kMax);
  return now;
}

std::optional<std::uint64_t> LogThrottle::Hit(Clock::time_point now) {
  count_.fetch_add(1, std::memory_order_relaxed);
  auto due = next_.load(std::memory_order_relaxed);
  const auto t = now.time_since_epoch().count();
  // When several threads find a line due, the exchange lets one through. A loser has already added
  // its event to count_, so that line or a later one reports it.
  if (t < due || !next_.compare_exchange_strong(due, t + interval_.count(), std::memory_order_relaxed)) {
    return std::nullopt;
  }
  return count_.exchange(0, std::memory_order_relaxed);
}

std::uint64_t RaiseOpenFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    return 0;
  }
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      rl = raised;
    }
  }
  return rl.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(rl.rlim_cur);
}

std::uint64_t DescriptorReserve(std::uint64_t open_file_limit) {
  return std::min<std::uint64_t>(1024, open_file_limit / 4);
}

}  // namespace platform::http
