#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/base/adaptive_mutex.h"
#include "platform/base/histogram.h"

namespace platform::http {

// The server's request metrics, written in the Prometheus text format:
//   http_server_requests_duration_ms{method,path}   histogram, milliseconds
//   http_server_requests_code_total{method,path,code}
//   http_server_requests_in_flight                  gauge
//   http_server_requests_shed_total                 load shedding
//   http_server_requests_breaker_rejected_total{method,path}
// "path" is the route's pattern, so the label set stays bounded.
// Safe for concurrent use.
class Metrics {
 public:
  void Observe(std::string_view method, std::string_view route, int code, std::chrono::nanoseconds took);
  void Shed();
  void BreakerRejected(std::string_view method, std::string_view route);

  std::string Text(std::int64_t in_flight) const;

 private:
  using RouteKey = std::pair<std::string, std::string>;  // method, pattern

  mutable AdaptiveMutex mu_;
  std::map<RouteKey, DurationHistogram> durations_;
  std::map<std::tuple<std::string, std::string, int>, std::uint64_t> codes_;
  std::map<RouteKey, std::uint64_t> breaker_;
  std::uint64_t shed_ = 0;
};

}  // namespace platform::http
