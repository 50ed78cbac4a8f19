// Many connections. Idle keep-alive ones held against the whole service:
// the server keeps every one open while idle (well under its idle timeout),
// answers on each again afterwards, still serves new connections, and costs
// little memory per held connection. And more requests at once than the
// workers can finish within the time limit: the server stays able to serve.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.h"
#include "tests/appsupport/app.h"
#include "tests/support/wait.h"
#include "tools/idle-conns/idle_conns.h"

namespace {

using namespace std::chrono_literals;

constexpr int kConns = 2000;
// Per held connection; 10,000 of them at this cost fit in 200 MB.
constexpr long kMaxBytesPerConn = 20 * 1024;
// Under the address sanitizer freed memory sits in quarantine and every
// allocation has red zones: its RSS says nothing about the server's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryMeaningful = false;
#else
constexpr bool kMemoryMeaningful = true;
#endif
#else
constexpr bool kMemoryMeaningful = true;
#endif

int PortOf(const std::string& base_url) { return std::stoi(base_url.substr(base_url.rfind(':') + 1)); }

int Answered(const std::vector<idleconns::Conn>& conns, int status) {
  int n = 0;
  for (const auto& c : conns) {
    n += c.done && !c.failed && c.status == status ? 1 : 0;
  }
  return n;
}

TEST(IdleConnections, HeldOpenServedAgainAndCheap) {
  // Client and server ends both live in this process.
  const std::uint64_t want = 2 * kConns + 512;
  ASSERT_GE(idleconns::RaiseFdLimit(want), want) << "cannot raise the open-file limit";

  testsupport::TestApp app;
  auto addr = idleconns::Loopback("127.0.0.1", PortOf(app.BaseUrl()));
  const std::string preflight = idleconns::Request("OPTIONS", "/api/user/info", "127.0.0.1");

  // A few connections first, so that one-time costs (thread arenas, the
  // first log lines) are not counted against the held ones.
  const size_t sockets_before = idleconns::OpenSockets(0);
  std::vector<idleconns::Conn> warm(64);
  ASSERT_EQ(idleconns::Exchange(warm, addr, preflight, 64, 30s), 64);
  for (auto& c : warm) {
    idleconns::CloseConn(c);
  }
  // Their server ends (in this process) are closed too before memory is measured.
  testsupport::WaitUntil([&] { return idleconns::OpenSockets(0) <= sockets_before; }, 2s);
  const long rss_before = idleconns::StatusKb(0, "VmRSS");
  ASSERT_GT(rss_before, 0);

  std::vector<idleconns::Conn> conns(kConns);
  idleconns::Exchange(conns, addr, preflight, 256, 60s);
  ASSERT_EQ(Answered(conns, 204), kConns);
  EXPECT_EQ(idleconns::CountOpen(conns), kConns);

  // Held idle for a while on purpose: none may be closed meanwhile.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(idleconns::CountOpen(conns), kConns) << "idle connections were closed early";
  auto fresh = app.Do("OPTIONS", "/api/user/info", "",
                      {"Origin: http://localhost", "Access-Control-Request-Method: GET"});
  EXPECT_EQ(fresh.status, 204) << fresh.error;
  const long rss_held = idleconns::StatusKb(0, "VmRSS");

  idleconns::Exchange(conns, addr, preflight, 1024, 60s);
  EXPECT_EQ(Answered(conns, 204), kConns) << "held connections did not answer again";
  EXPECT_EQ(idleconns::CountOpen(conns), kConns);
  const long rss_after = idleconns::StatusKb(0, "VmRSS");

  const long grown_kb = std::max(rss_held, rss_after) - rss_before;
  std::printf("RSS %ld kB before, %ld kB with %d held, %ld kB after reuse: %ld bytes per connection\n", rss_before,
              rss_held, kConns, rss_after, grown_kb * 1024 / kConns);
  if (kMemoryMeaningful) {
    EXPECT_LT(grown_kb * 1024 / kConns, kMaxBytesPerConn)
        << "RSS " << rss_before << " kB before, " << rss_held << " kB held, " << rss_after << " kB after reuse";
  }
  for (auto& c : conns) {
    idleconns::CloseConn(c);
  }
}

// A burst larger than the workers can serve within the time limit: the
// requests still waiting when their limit passes get the 503 from the limit
// and must not run afterwards, or every later request waits behind work no
// client will read and the server answers nothing but 503s while the load
// lasts (each timed-out client sends its next request at once).
TEST(Overload, RequestsPastTheirTimeLimitDoNotRun) {
  using Clock = platform::Context::Clock;
  constexpr int kBurst = 100;
  platform::http::ServerConf conf;
  conf.Host = "127.0.0.1";
  conf.Port = 0;
  conf.Workers = 2;
  conf.MaxWorkers = 2;  // the burst queues for these two
  conf.Timeout = 1000;
  conf.Mode = "dev";
  conf.StatInterval = 0;
  std::atomic<int> ran{0};
  std::atomic<int> ran_late{0};
  platform::http::Server server(conf);
  // 2 workers x 1 s / 50 ms: about 40 of the burst fit in the limit.
  auto work = [&](platform::http::ResponseWriter& w, platform::http::Request& r) {
                     ++ran;
                     if (r.ctx.deadline && Clock::now() > *r.ctx.deadline + 50ms) {
                       ++ran_late;
                     }
                     std::this_thread::sleep_for(50ms);  // the work each request costs
                     w.Write("done");
                   };
  server.AddRoutes({{"GET", "/overload-burst", work}, {"GET", "/overload-after", work}});
  ASSERT_FALSE(server.StartAsync());
  auto addr = idleconns::Loopback("127.0.0.1", server.Port());
  const std::string request = idleconns::Request("GET", "/overload-burst", "127.0.0.1");

  std::vector<idleconns::Conn> burst(kBurst);
  idleconns::Exchange(burst, addr, request, kBurst, 30s);
  const int served = Answered(burst, 200);
  const int timed_out = Answered(burst, 503);
  EXPECT_EQ(served + timed_out, kBurst);
  EXPECT_GT(timed_out, 0) << "the burst did not exceed the time limit; the test proves nothing";

  // Right after the burst's 503s: served, not queued behind their work.
  std::vector<idleconns::Conn> next(1);
  // (Another route: the burst's 503s have opened the breaker of its own.)
  idleconns::Exchange(next, addr, idleconns::Request("GET", "/overload-after", "127.0.0.1"), 1, 30s);
  EXPECT_EQ(next[0].status, 200);
  for (auto& c : burst) {
    idleconns::CloseConn(c);
  }
  idleconns::CloseConn(next[0]);
  server.Stop();
  EXPECT_EQ(ran_late.load(), 0) << ran.load() << " handlers ran, of " << kBurst + 1 << " requests";
}

}  // namespace
