#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

#include <boost/system/error_code.hpp>

// What keeps the accepting side of the server alive when descriptors or
// memory run out, and keeps its error lines few.
namespace platform::http {

// True for the accept errors that mean the process (or the system) is out of
// a resource and will stay so for a while: accepting again at once only spins.
bool IsResourceExhausted(const boost::system::error_code& ec);

// The pause before the next accept after such an error: 5 ms, doubling on
// each further error up to 1 s; back to 5 ms after an accept succeeds.
class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{5};
  static constexpr std::chrono::milliseconds kMax{1000};
  std::chrono::milliseconds Next();
  void Reset() { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

// At most one line per interval for a repeated event: Hit() counts one and
// answers, when a line is due, how many events it stands for (those since
// the last line, this one included). Safe for concurrent use.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogThrottle(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}
  std::optional<std::uint64_t> Hit(Clock::time_point now = Clock::now());

 private:
  Clock::duration interval_;
  std::atomic<std::uint64_t> count_{0};
  std::atomic<Clock::rep> next_{0};
};

// Raises the soft limit on open files to the hard limit and returns the
// soft limit in force afterwards (0 when it cannot be read).
std::uint64_t RaiseOpenFileLimit();

// Descriptors kept free for the service's own outbound connections (MySQL,
// Redis, the ERP, WeChat, log files): a quarter of the limit, at most 1,024.
std::uint64_t DescriptorReserve(std::uint64_t open_file_limit);

}  // namespace platform::http
