// The server's one background thread: it reads the CPU for load shedding
// and writes (and posts) the statistics of each interval.
#include <algorithm>
#include <chrono>

#include "platform/http/server_impl.h"
#include "platform/log/log.h"

namespace platform::http {

namespace {

using std::chrono::milliseconds;

// How often the CPU use is read for load shedding.
constexpr auto kCpuInterval = milliseconds(250);

}  // namespace

// With neither job to do no thread starts, which StopTicker allows for by testing joinable.
void Server::Impl::StartTicker() {
  bool sample = shedder != nullptr;
  bool report = !internal && conf.StatInterval > 0;
  if (!sample && !report) {
    return;
  }
  if (report && !conf.MetricsUrl.empty()) {
    reporter = std::make_unique<Reporter>(conf.MetricsUrl, conf.Name);
  }
  ticker = std::thread([this, sample, report] {
    using SteadyClock = std::chrono::steady_clock;
    auto interval = milliseconds(std::max(1, conf.StatInterval));
    auto now = SteadyClock::now();
    auto next_cpu = now + kCpuInterval;
    auto last_stat = now;
    auto next_stat = now + interval;
    std::unique_lock lk(ticker_mu);
    while (!ticker_stop) {
      // With both jobs the earlier deadline wins: at a StatInterval of 60000 the thread wakes
      // about every 250 ms, and the first wake at or past 60 s also reports.
      auto until = sample && report ? std::min(next_cpu, next_stat) : (sample ? next_cpu : next_stat);
      ticker_cv.wait_until(lk, until, [this] { return ticker_stop; });
      if (ticker_stop) {
        break;
      }
      // Reading and posting run unlocked, so StopTicker can set its flag meanwhile; the loop
      // condition sees it after relocking.
      lk.unlock();
      now = SteadyClock::now();
      if (sample && now >= next_cpu) {
        cpu.store(options.cpu->Read());
        // Counted from now, so a late round is not followed by a burst of catch-up rounds.
        next_cpu = now + kCpuInterval;
      }
      if (report && now >= next_stat) {
        auto elapsed = std::chrono::duration_cast<milliseconds>(now - last_stat);
        Stats::Summary summary = stats.Take();
        VX_LOG_INFO("{}", Stats::Line(summary, elapsed));
        if (reporter) {
          reporter->Post(summary, elapsed);
        }
        last_stat = now;
        next_stat = now + interval;
      }
      lk.lock();
    }
  });
}

void Server::Impl::StopTicker() {
  {
    // Without the lock the notification could fall between the thread's check and its wait, and
    // the stop would go unseen until the next deadline.
    std::lock_guard lk(ticker_mu);
    ticker_stop = true;
  }
  ticker_cv.notify_all();
  if (ticker.joinable()) {
    ticker.join();
  }
  // Only after the join, since the thread posts through it.
  reporter.reset();
}

}  // namespace platform::http
