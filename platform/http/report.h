#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/http/stats.h"

namespace platform::http {

// Posts each interval's statistics as one JSON object to a URL, from a
// thread of its own so that a slow or absent receiver never holds up the
// CPU sampling or the log line. At most kMaxPending reports wait; older
// ones give way to newer ones while the receiver is away.
//
//   {"name":"vorlix-api","pid":123,"timestamp":1766361600,"interval":60.0,
//    "requests":10,"qps":0.2,"drops":0,"avg":1.2,"p50":1.0,"p90":2.0,"p99":3.1}
//
// Durations are in milliseconds, the interval in seconds, the timestamp in
// Unix seconds at the end of the interval.
class Reporter {
 public:
  static constexpr size_t kMaxPending = 4;

  Reporter(std::string url, std::string name);
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void Post(const Stats::Summary& s, std::chrono::milliseconds interval);

  // The JSON body of one report.
  static std::string Body(const std::string& name, const Stats::Summary& s, std::chrono::milliseconds interval,
                          std::int64_t unix_seconds);

 private:
  void Run();
  void Send(const std::string& body);

  std::string url_;
  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> pending_;
  bool stop_ = false;
  bool failing_ = false;  // the last post failed: log only the first of a run
  std::thread thread_;
};

}  // namespace platform::http
