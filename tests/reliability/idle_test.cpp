// Many idle keep-alive connections held against the whole service: the
// server keeps every one open while idle (well under its idle timeout),
// answers on each again afterwards, still serves new connections, and
// costs little memory per held connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/appsupport/app.h"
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
  std::vector<idleconns::Conn> warm(64);
  ASSERT_EQ(idleconns::Exchange(warm, addr, preflight, 64, 30s), 64);
  for (auto& c : warm) {
    idleconns::CloseConn(c);
  }
  std::this_thread::sleep_for(200ms);
  const long rss_before = idleconns::StatusKb(0, "VmRSS");
  ASSERT_GT(rss_before, 0);

  std::vector<idleconns::Conn> conns(kConns);
  idleconns::Exchange(conns, addr, preflight, 256, 60s);
  ASSERT_EQ(Answered(conns, 204), kConns);
  EXPECT_EQ(idleconns::CountOpen(conns), kConns);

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

}  // namespace
