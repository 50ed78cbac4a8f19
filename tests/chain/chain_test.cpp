// The production steps of the request chain, black-box over HTTP: the
// route breaker, load shedding, the metrics listener, the statistics
// log lines and the pool of route workers.
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#include "platform/http/cpu.h"
#include "platform/http/server.h"
#include "platform/http/worker_pool.h"
#include "platform/log/log.h"
#include "tests/support/support.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Route;
using platform::http::Server;
using platform::http::ServerConf;
using platform::http::WorkerPool;
using namespace std::chrono_literals;
using testsupport::HttpDo;

// Base settings that tests override where needed. Port 0 lets the system choose, so servers in one
// process do not clash. A held handler blocks its thread, so Workers has to stay above the 24
// requests the load shedding test keeps waiting.
ServerConf TestConf() {
  ServerConf c;
  c.Host = "127.0.0.1";
  c.Port = 0;
  c.Timeout = 0;
  c.IoThreads = 2;
  c.Workers = 32;
  c.Mode = "dev";
  c.StatInterval = 0;
  return c;
}

// Call it after StartAsync, since the real port is not known before then.
std::string Url(const Server& s, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(s.Port()) + path;
}

// Route breakers live for the process: each test run gets paths of its own.
std::string Fresh(const std::string& path) {
  static std::atomic<int> n{0};
  return "/run" + std::to_string(++n) + path;
}

// A CPU reading the test sets.
class FixedCpu : public platform::http::CpuSampler {
 public:
  explicit FixedCpu(std::int64_t v) : v_(v) {}
  std::int64_t Read() override { return v_.load(); }

 private:
  std::atomic<std::int64_t> v_;
};

// Holds requests inside their handler until opened.
class Gate {
 public:
  // Announces the arrival before sleeping, which is what AwaitWaiting counts. Once the gate is
  // open, later callers pass straight through.
  void Wait() {
    std::unique_lock lk(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lk, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until n requests are held or `also` holds (a little while at
  // most); returns whether n are held.
  bool AwaitWaiting(int n, const std::function<bool()>& also = [] { return false; }) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return waiting_ >= n || also(); });
    return waiting_ >= n;
  }
  // Wakes AwaitWaiting to look at its condition again.
  void Poke() {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Counts every request that ever arrived and is not lowered when they leave, so AwaitWaiting(n)
  // means the n-th arrival.
  int waiting_ = 0;
  bool open_ = false;
};

// ---- Route breaker ----------------------------------------------------------

TEST(RouteBreaker, OpensOnAFailingRouteAndRecoversAfterSuccesses) {
  std::atomic<bool> failing{true};
  std::atomic<int> calls{0};
  const std::string flaky = Fresh("/flaky/");
  const std::string steady = Fresh("/steady");
  Server server(TestConf());
  server.AddRoutes({
      Route{"GET", flaky + ":id",
            [&](ResponseWriter& w, Request&) {
              ++calls;
              w.WriteHeader(failing ? 500 : 200);
              w.Write(failing ? "boom" : "fine");
            }},
      Route{"GET", steady, [](ResponseWriter& w, Request&) { w.Write("steady"); }},
  });
  ASSERT_FALSE(server.StartAsync());

  // Different values of the path variable share the route's breaker.
  int sent = 0;
  int rejected = 0;
  while (rejected == 0 && sent < 1000) {
    auto r = HttpDo("GET", Url(server, flaky + std::to_string(sent % 3)));
    ++sent;
    if (r.status == 503) {
      ++rejected;
      EXPECT_EQ(r.body, "");
    } else {
      ASSERT_EQ(r.status, 500);
      EXPECT_EQ(r.body, "boom");
    }
  }
  ASSERT_EQ(rejected, 1) << "the breaker never opened after " << sent << " failures";
  EXPECT_EQ(calls.load(), sent - 1);  // the rejected request never reached the handler
  // Keep failing a while: most requests are now turned away without running.
  int before = calls.load();
  for (int i = 0; i < 40; ++i) {
    auto r = HttpDo("GET", Url(server, flaky + "1"));
    ASSERT_TRUE(r.status == 500 || r.status == 503) << r.status;
  }
  EXPECT_LT(calls.load() - before, 30);

  // Another route of the same server is not affected.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(HttpDo("GET", Url(server, steady)).status, 200);
  }

  // Once the route succeeds again, the breaker lets the traffic back in: at
  // the latest when the failures have left its 10 s window (its own refusals
  // are not counted, so they do not keep it shedding).
  failing = false;
  int in_a_row = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (in_a_row < 50 && std::chrono::steady_clock::now() < until) {
    auto r = HttpDo("GET", Url(server, flaky + "2"));
    ASSERT_TRUE(r.status == 200 || r.status == 503) << r.status;
    in_a_row = r.status == 200 ? in_a_row + 1 : 0;
  }
  EXPECT_EQ(in_a_row, 50) << "the breaker did not close again";
}

// ---- Load shedding ----------------------------------------------------------

struct ShedCase {
  const char* mode;
  int threshold;
  std::int64_t cpu;
  bool shed;
};

TEST(LoadShedding, ShedsOnlyInProModeWithTheCpuOverTheThreshold) {
  // The second case sits exactly on the threshold: 900 is not over 900, so nothing is shed. A
  // threshold of 0 turns shedding off even at 1000, and the modes other than "pro" do not shed at
  // that reading either.
  const ShedCase cases[] = {
      {"pro", 900, 950, true},  {"pro", 900, 900, false}, {"pro", 0, 1000, false},
      {"dev", 900, 1000, false}, {"test", 900, 1000, false}, {"pre", 900, 1000, false},
  };
  constexpr int kMaxHeld = 24;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " threshold " + std::to_string(c.threshold) + " cpu " +
                 std::to_string(c.cpu));
    ServerConf conf = TestConf();
    conf.Mode = c.mode;
    conf.CpuThreshold = c.threshold;
    // Naming a host starts the metrics listener, from which the shed counter is read at the end of
    // each case.
    conf.Prometheus.Host = "127.0.0.1";
    conf.Prometheus.Port = 0;
    platform::http::ServerOptions options;
    options.cpu = std::make_shared<FixedCpu>(c.cpu);
    Server server(conf, options);
    Gate gate;
    server.AddRoute(Route{"GET", "/held", [&](ResponseWriter& w, Request&) {
                            gate.Wait();
                            w.Write("done");
                          }});
    ASSERT_FALSE(server.StartAsync());

    // Requests held in flight one after another, until one is shed.
    std::vector<std::thread> clients;
    // Sized up front so each client thread writes only its own element and needs no lock. The main
    // thread reads them after joining.
    std::vector<long> statuses(kMaxHeld, 0);
    std::vector<std::string> bodies(kMaxHeld);
    std::atomic<int> shed_at{-1};
    // Clients start one at a time, each waiting for the previous one to settle, so the number in
    // flight grows by exactly one and the first shed request is also the last one sent.
    for (int i = 0; i < kMaxHeld && shed_at < 0; ++i) {
      // The index is captured by value because the loop moves on while the thread still runs.
      clients.emplace_back([&, i] {
        auto r = HttpDo("GET", Url(server, "/held"));
        statuses[static_cast<size_t>(i)] = r.status;
        bodies[static_cast<size_t>(i)] = r.body;
        if (r.status == 503) {
          // Set before Poke, so the waiter finds it when it wakes.
          shed_at = i;
        }
        gate.Poke();
      });
      // Either held in the handler, or answered at once.
      ASSERT_TRUE(gate.AwaitWaiting(i + 1, [&] { return shed_at >= 0; }) || shed_at >= 0);
      if (shed_at >= 0) {
        // Only the shed client can be joined here, having been answered without entering the
        // handler. The others would block until the gate opens.
        clients.back().join();
        clients.pop_back();
      }
    }
    // Has to precede the joins, since the remaining clients wait for replies that their handlers
    // send only after this.
    gate.Open();
    for (auto& t : clients) {
      t.join();
    }
    EXPECT_EQ(shed_at >= 0, c.shed);
    // If request 5 was shed, requests 0 to 4 were held, so the index is also their number. With no
    // shedding all 24 were held.
    int held = shed_at >= 0 ? shed_at.load() : kMaxHeld;
    for (int i = 0; i < held; ++i) {
      EXPECT_EQ(statuses[static_cast<size_t>(i)], 200) << i;
    }
    if (shed_at >= 0) {
      EXPECT_GT(shed_at.load(), 0);  // some requests are always carried
      EXPECT_EQ(bodies[static_cast<size_t>(shed_at.load())], "");
    }
    auto m = HttpDo("GET", "http://127.0.0.1:" + std::to_string(server.MetricsPort()) + "/metrics");
    ASSERT_EQ(m.status, 200);
    // The newlines on both sides pin the whole line, so a count of 10 does not pass for 1. The
    // count is at most 1 because sending stops at the first shed request.
    EXPECT_NE(m.body.find("\nhttp_server_requests_shed_total " + std::string(c.shed ? "1" : "0") + "\n"),
              std::string::npos)
        << m.body;
  }
}

// ---- Metrics listener -------------------------------------------------------

// Samples of a text exposition: "name{labels}" -> value. Fails the test on
// a line that is neither a comment nor a sample.
std::map<std::string, double> ParseMetrics(const std::string& text) {
  // Group 1 is the name together with its labels, group 3 the value. The key keeps the labels as
  // written, so lookups must use the same label order and spacing: "rpc_extra 7" is stored as 7
  // under "rpc_extra".
  static const std::regex kSample(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*(\{[^}]*\})?) (\S+)$)");
  std::map<std::string, double> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The function returns a map and so cannot use the ASSERT macros, which need a void function.
    // It records the failure and goes on with the unterminated last line.
    EXPECT_NE(end, std::string::npos) << "the text must end with a newline";
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("#")) {
      continue;
    }
    std::smatch m;
    if (!std::regex_match(line, m, kSample)) {
      ADD_FAILURE() << "not a sample: " << line;
      continue;
    }
    EXPECT_EQ(out.count(m[1]), 0u) << "repeated sample: " << line;
    out[m[1]] = std::stod(m[3]);
  }
  return out;
}

TEST(MetricsListener, ServesRequestCountsAndDurationsByRoute) {
  ServerConf conf = TestConf();
  conf.Prometheus.Host = "127.0.0.1";
  conf.Prometheus.Port = 0;
  conf.Prometheus.Path = "/stats/prom";
  // The callback's text joins the server's own output and must itself be valid exposition text,
  // ending in a newline, or ParseMetrics would fail on it.
  conf.ExtraMetrics = [] { return std::string("# TYPE rpc_extra counter\nrpc_extra 7\n"); };
  // This route fails on purpose, so it needs a path of its own. The item routes only succeed and
  // can keep a fixed one.
  const std::string broken = Fresh("/broken");
  Server server(conf);
  server.AddRoutes({
      Route{"GET", "/items/:id", [](ResponseWriter& w, Request&) { w.Write("item"); }},
      Route{"POST", "/items/:id", [](ResponseWriter& w, Request&) { w.WriteHeader(201); }},
      Route{"GET", broken, [](ResponseWriter& w, Request&) { w.WriteHeader(500); }},
  });
  ASSERT_FALSE(server.StartAsync());
  ASSERT_GT(server.MetricsPort(), 0);
  ASSERT_NE(server.MetricsPort(), server.Port());
  // Three different ids must end up in one series labelled with the route pattern "/items/:id",
  // giving a count of 3 below. Otherwise each id seen would add a series.
  for (const char* id : {"1", "2", "3"}) {
    ASSERT_EQ(HttpDo("GET", Url(server, std::string("/items/") + id)).status, 200);
  }
  ASSERT_EQ(HttpDo("POST", Url(server, "/items/9")).status, 201);
  ASSERT_EQ(HttpDo("GET", Url(server, broken)).status, 500);
  ASSERT_EQ(HttpDo("GET", Url(server, "/nowhere")).status, 404);
  // The service's own port does not serve the metrics.
  EXPECT_EQ(HttpDo("GET", Url(server, "/stats/prom")).status, 404);

  auto reply = HttpDo("GET", "http://127.0.0.1:" + std::to_string(server.MetricsPort()) + "/stats/prom");
  ASSERT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.Header("content-type").starts_with("text/plain")) << reply.Header("content-type");
  auto m = ParseMetrics(reply.body);
  const std::string get_items = R"(method="GET",path="/items/:id")";
  EXPECT_EQ(m["http_server_requests_code_total{" + get_items + R"(,code="200"})"], 3);
  EXPECT_EQ(m[R"(http_server_requests_code_total{method="POST",path="/items/:id",code="201"})"], 1);
  EXPECT_EQ(m[R"(http_server_requests_code_total{method="GET",path=")" + broken + R"(",code="500"})"], 1);
  EXPECT_EQ(m["http_server_requests_duration_ms_count{" + get_items + "}"], 3);
  // The last bucket has no upper limit, so it must equal the total count.
  EXPECT_EQ(m["http_server_requests_duration_ms_bucket{" + get_items + R"(,le="+Inf"})"], 3);
  EXPECT_GE(m["http_server_requests_duration_ms_sum{" + get_items + "}"], 0);
  // Buckets are cumulative.
  double last = 0;
  for (const char* le : {"5", "10", "25", "50", "100", "250", "500", "1000", "+Inf"}) {
    double v = m["http_server_requests_duration_ms_bucket{" + get_items + ",le=\"" + le + "\"}"];
    EXPECT_GE(v, last) << le;
    last = v;
  }
  // Unmatched paths add no series of their own.
  for (const auto& [name, v] : m) {
    EXPECT_EQ(name.find("nowhere"), std::string::npos) << name;
  }
  // Zero while the metrics request itself is being answered, so reading the metrics does not count
  // as service traffic.
  EXPECT_EQ(m["http_server_requests_in_flight"], 0);
  EXPECT_EQ(m["http_server_requests_shed_total"], 0);
  EXPECT_EQ(m["rpc_extra"], 7);
  EXPECT_NE(reply.body.find("# TYPE http_server_requests_duration_ms histogram\n"), std::string::npos);
  EXPECT_NE(reply.body.find("# TYPE http_server_requests_in_flight gauge\n"), std::string::npos);
}

TEST(MetricsListener, CountsBreakerRejectionsAndRunsOnlyWithAHost) {
  ServerConf conf = TestConf();
  conf.Prometheus.Host = "127.0.0.1";
  conf.Prometheus.Port = 0;
  const std::string down = Fresh("/down");
  Server server(conf);
  server.AddRoute(Route{"GET", down, [](ResponseWriter& w, Request&) { w.WriteHeader(503); }});
  ASSERT_FALSE(server.StartAsync());
  // The handler's own 503 looks like a rejection to the client: count the
  // two apart on the server side.
  int sent = 0;
  // The handler's 503 replies count as failures and open the breaker, after which the server adds
  // 503s of its own. The status is not checked because both kinds look the same from here.
  for (; sent < 300; ++sent) {
    HttpDo("GET", Url(server, down));
  }
  auto m = ParseMetrics(HttpDo("GET", "http://127.0.0.1:" + std::to_string(server.MetricsPort()) + "/metrics").body);
  // The brace is left open on purpose: one lookup closes it after adding a code label, the other
  // closes it at once.
  const std::string labels = R"({method="GET",path=")" + down + "\"";
  double served = m["http_server_requests_code_total" + labels + R"(,code="503"})"];
  int rejected = static_cast<int>(m["http_server_requests_breaker_rejected_total" + labels + "}"]);
  EXPECT_GT(rejected, 0);
  // Each request lands in exactly one of the two counters. With 40 answered by the handler, the
  // other 260 must be breaker rejections.
  EXPECT_EQ(served + rejected, sent);

  Server plain(TestConf());
  plain.AddRoute(Route{"GET", "/x", [](ResponseWriter& w, Request&) { w.Write("x"); }});
  ASSERT_FALSE(plain.StartAsync());
  EXPECT_EQ(plain.MetricsPort(), 0);
}

// Whichever way a request ends, it is counted once, under the status its
// client got, and its in-flight slot comes back once its work is done: a
// request past its time limit holds its slot until its handler returns, and
// a request refused for the limit takes none.
TEST(MetricsListener, EveryEndingCountsOnceAndGivesItsSlotBack) {
  ServerConf conf = TestConf();
  conf.Timeout = 300;
  conf.MaxConns = 1;
  conf.Prometheus.Host = "127.0.0.1";
  conf.Prometheus.Port = 0;
  const std::string base = Fresh("");
  Gate gate;
  Route light{"OPTIONS", base + "/light", [](ResponseWriter& w, Request&) { w.WriteHeader(204); }};
  light.light = true;
  Server server(conf);
  server.AddRoutes({
      Route{"GET", base + "/ok", [](ResponseWriter& w, Request&) { w.Write("ok"); }},
      light,
      Route{"GET", base + "/panic", [](ResponseWriter&, Request&) { throw std::runtime_error("boom"); }},
      Route{"POST", base + "/body", [](ResponseWriter& w, Request&) { w.Write("read"); }},
      Route{"GET", base + "/held", [&gate](ResponseWriter& w, Request&) {
              gate.Wait();
              w.Write("late");
            }},
  });
  ASSERT_FALSE(server.StartAsync());
  auto metrics = [&] {
    return ParseMetrics(HttpDo("GET", "http://127.0.0.1:" + std::to_string(server.MetricsPort()) + "/metrics").body);
  };
  auto count = [&](const std::string& method, const std::string& path, int code) {
    return metrics()["http_server_requests_code_total{method=\"" + method + "\",path=\"" + base + path +
                     "\",code=\"" + std::to_string(code) + "\"}"];
  };
  // Figures of a worker's request may trail its reply by a moment.
  auto settles_to = [&](const std::function<double()>& read, double want) {
    for (int i = 0; i < 200 && read() != want; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return read();
  };
  auto in_flight = [&] { return metrics()["http_server_requests_in_flight"]; };

  struct Case {
    const char* name;
    std::string method, path, body;
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {"answered on a worker", "GET", "/ok", "", {}, 200},
      {"answered on the connection's thread", "OPTIONS", "/light", "", {}, 204},
      {"handler throws", "GET", "/panic", "", {}, 500},
      {"gzip body that is not gzip", "POST", "/body", "plain", {"Content-Encoding: gzip"}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double before = count(c.method, c.path, c.status);
    EXPECT_EQ(HttpDo(c.method, Url(server, base + c.path), c.body, c.headers).status, c.status);
    EXPECT_EQ(count(c.method, c.path, c.status), before + 1);
    EXPECT_EQ(settles_to(in_flight, 0), 0);
  }

  EXPECT_EQ(HttpDo("GET", Url(server, base + "/held")).status, 503);
  EXPECT_EQ(settles_to([&] { return count("GET", "/held", 503); }, 1), 1);
  EXPECT_EQ(in_flight(), 1);
  // The held handler has the one slot: refused, and no slot kept.
  EXPECT_EQ(HttpDo("GET", Url(server, base + "/ok")).status, 503);
  EXPECT_EQ(in_flight(), 1);
  gate.Open();
  EXPECT_EQ(settles_to(in_flight, 0), 0);
  EXPECT_EQ(HttpDo("GET", Url(server, base + "/ok")).status, 200);
  EXPECT_EQ(count("GET", "/held", 503), 1);
  EXPECT_EQ(count("GET", "/held", 200), 0);
  EXPECT_EQ(settles_to(in_flight, 0), 0);
}

// ---- Statistics lines -------------------------------------------------------

class StatisticsLog : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vx-chain-log-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::log::LogConf c;
    c.Mode = "file";
    c.Path = dir_.string();
    ASSERT_FALSE(platform::log::Setup(c));
  }
  void TearDown() override {
    platform::log::Close();
    ASSERT_FALSE(platform::log::Setup(platform::log::LogConf{}));
    fs::remove_all(dir_);
  }
  // The "content" of every line of info.log so far.
  std::vector<std::string> InfoContents() { return Contents("info.log"); }
  std::vector<std::string> Contents(const char* file) {
    std::vector<std::string> out;
    std::ifstream in(dir_ / file);
    std::string line;
    while (std::getline(in, line)) {
      boost::system::error_code ec;
      auto v = boost::json::parse(line, ec);
      if (!ec && v.is_object() && v.as_object().contains("content")) {
        out.emplace_back(v.as_object().at("content").as_string());
      }
    }
    return out;
  }
  fs::path dir_;
};

TEST_F(StatisticsLog, PeriodicLinesCountRequestsDropsAndPercentiles) {
  ServerConf conf = TestConf();
  conf.StatInterval = 200;
  conf.MaxConns = 1;
  Server server(conf);
  Gate gate;
  server.AddRoutes({
      Route{"GET", "/fast", [](ResponseWriter& w, Request&) { w.Write("f"); }},
      Route{"GET", "/slow", [](ResponseWriter& w, Request&) {
              std::this_thread::sleep_for(std::chrono::milliseconds(600));  // slow on purpose
              w.Write("s");
            }},
      Route{"GET", "/held", [&](ResponseWriter& w, Request&) {
              gate.Wait();
              w.Write("h");
            }},
  });
  ASSERT_FALSE(server.StartAsync());
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(HttpDo("GET", Url(server, "/fast")).status, 200);
  }
  ASSERT_EQ(HttpDo("GET", Url(server, "/slow?k=1")).status, 200);
  // One request held: the next is over MaxConns and dropped.
  std::thread held([&] { EXPECT_EQ(HttpDo("GET", Url(server, "/held")).status, 200); });
  ASSERT_TRUE(gate.AwaitWaiting(1));
  EXPECT_EQ(HttpDo("GET", Url(server, "/fast")).status, 503);
  gate.Open();
  held.join();

  // Sum the lines until every request and the drop are in.
  static const std::regex kStats(
      R"(^\[HTTP\] stats - requests: (\d+), qps: [\d.]+/s, drops: (\d+)(, avg: ([\d.]+)ms, p50: ([\d.]+)ms, p90: ([\d.]+)ms, p99: ([\d.]+)ms)?$)");
  int requests = 0;
  int drops = 0;
  double max_p99 = 0;
  bool slow_line = false;
  testsupport::WaitUntil(
      [&] {
        requests = 0;
        drops = 0;
        max_p99 = 0;
        slow_line = false;
        for (const auto& line : InfoContents()) {
          std::smatch m;
          if (std::regex_match(line, m, kStats)) {
            requests += std::stoi(m[1]);
            drops += std::stoi(m[2]);
            if (m[3].matched) {
              double p50 = std::stod(m[5]), p90 = std::stod(m[6]), p99 = std::stod(m[7]);
              EXPECT_LE(p50, p90) << line;
              EXPECT_LE(p90, p99) << line;
              max_p99 = std::max(max_p99, p99);
            }
          } else if (line.find("stats") != std::string::npos && line.starts_with("[HTTP] stats")) {
            ADD_FAILURE() << "unexpected stats line: " << line;
          }
          if (line.find("slowcall") != std::string::npos) {
            EXPECT_NE(line.find("GET /slow?k=1"), std::string::npos) << line;
            slow_line = true;
          }
        }
        return requests >= 10 && drops >= 1;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  EXPECT_EQ(requests, 10);  // 8 fast, 1 slow, 1 held
  EXPECT_EQ(drops, 1);
  EXPECT_GE(max_p99, 600);  // the slow request is the top of its interval
  EXPECT_TRUE(slow_line);
  // Only the slow request is reported as slow.
  int slow_lines = 0;
  for (const auto& line : InfoContents()) {
    slow_lines += line.find("slowcall") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(slow_lines, 1);
}

TEST_F(StatisticsLog, ReportsArePostedToTheMetricsUrlAndAnAbsentReceiverIsLoggedOnce) {
  std::mutex mu;
  std::vector<std::string> bodies;
  auto receiver = std::make_unique<Server>(TestConf());
  receiver->AddRoute(Route{"POST", "/report", [&](ResponseWriter& w, Request& r) {
                             std::lock_guard lk(mu);
                             bodies.push_back(r.body);
                             w.Write("");
                           }});
  ASSERT_FALSE(receiver->StartAsync());

  ServerConf conf = TestConf();
  conf.StatInterval = 200;
  conf.Name = "svc-report";
  conf.MetricsUrl = Url(*receiver, "/report?token=s3cr3t-in-query");
  Server server(conf);
  server.AddRoute(Route{"GET", "/x", [](ResponseWriter& w, Request&) { w.Write("x"); }});
  ASSERT_FALSE(server.StartAsync());
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(HttpDo("GET", Url(server, "/x")).status, 200);
  }

  std::int64_t requests = 0;
  auto sum_reports = [&] {
    std::lock_guard lk(mu);
    requests = 0;
    for (const auto& b : bodies) {
      auto o = boost::json::parse(b).as_object();
      ASSERT_EQ(o.at("name").as_string(), "svc-report") << b;
      EXPECT_EQ(o.at("pid").as_int64(), ::getpid());
      EXPECT_GT(o.at("timestamp").as_int64(), 1700000000);
      for (const char* k : {"interval", "qps", "avg", "p50", "p90", "p99"}) {
        EXPECT_TRUE(o.at(k).is_number()) << k << " in " << b;
      }
      EXPECT_EQ(o.at("drops").as_int64(), 0);
      requests += o.at("requests").as_int64();
    }
  };
  testsupport::WaitUntil(
      [&] {
        sum_reports();
        return requests >= 5 || HasFatalFailure();
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  if (HasFatalFailure()) {
    return;
  }
  EXPECT_EQ(requests, 5);

  // With the receiver gone the service goes on; the failure is logged once,
  // without the URL's query.
  receiver->Stop();
  receiver.reset();
  std::string all;
  auto count_failures = [&] {
    std::ifstream in(dir_ / "error.log");
    all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    size_t count = 0;
    for (size_t at = all.find("statistics report"); at != std::string::npos;
         at = all.find("statistics report", at + 1)) {
      ++count;
    }
    return count;
  };
  testsupport::WaitUntil([&] { return count_failures() >= 1; }, std::chrono::seconds(10),
                         std::chrono::milliseconds(50));
  // Several more intervals' reports fail meanwhile: none of them is logged.
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * conf.StatInterval));
  EXPECT_EQ(HttpDo("GET", Url(server, "/x")).status, 200);
  EXPECT_EQ(count_failures(), 1u) << all;
  EXPECT_EQ(all.find("s3cr3t"), std::string::npos) << all;
}

// A request past its time limit: the client gets 503 while the handler goes
// on and ends with 200 nobody receives. The 503 is what the access log, the
// slow-request line and the metrics show, once.
TEST_F(StatisticsLog, ARequestPastItsTimeLimitCountsOnceAsThe503ItsClientGot) {
  ServerConf conf = TestConf();
  conf.Timeout = 600;
  conf.Prometheus.Host = "127.0.0.1";
  conf.Prometheus.Port = 0;
  const std::string late = Fresh("/late");
  std::atomic<bool> ended{false};
  Server server(conf);
  server.AddRoute(Route{"GET", late, [&](ResponseWriter& w, Request&) {
                          // Work that outlasts the time limit, on purpose.
                          std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                          w.Write("late");
                          ended = true;
                        }});
  ASSERT_FALSE(server.StartAsync());
  auto r = HttpDo("GET", Url(server, late));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "Request Timeout");

  // The in-flight gauge falls to 0 once the handler's task has ended.
  const std::string metrics_url = "http://127.0.0.1:" + std::to_string(server.MetricsPort()) + "/metrics";
  std::map<std::string, double> m;
  testsupport::WaitUntil(
      [&] {
        m = ParseMetrics(HttpDo("GET", metrics_url).body);
        return ended && m["http_server_requests_in_flight"] == 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(20));
  ASSERT_TRUE(ended);
  const std::string labels = R"({method="GET",path=")" + late + "\"";
  EXPECT_EQ(m["http_server_requests_code_total" + labels + R"(,code="503"})"], 1);
  EXPECT_EQ(m["http_server_requests_code_total" + labels + R"(,code="200"})"], 0);
  EXPECT_EQ(m["http_server_requests_duration_ms_count" + labels + "}"], 1);

  auto count = [&](const char* file, const std::string& prefix) {
    int n = 0;
    for (const auto& line : Contents(file)) {
      n += line.starts_with(prefix) && line.find(late) != std::string::npos ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(count("error.log", "[HTTP] 503 - GET "), 1);
  EXPECT_EQ(count("info.log", "[HTTP] 200 - "), 0);
  EXPECT_EQ(count("info.log", "[HTTP] 503 - slowcall - GET "), 1);
  EXPECT_EQ(count("info.log", "[HTTP] 200 - slowcall - "), 0);
}

// ---- Route workers ----------------------------------------------------------

bool Eventually(const std::function<bool()>& pred) { return testsupport::WaitUntil(pred, 10s, 5ms); }

TEST(WorkerPool, GrowsWhileEveryThreadIsBlockedAndShrinksBackWhenIdle) {
  WorkerPool pool(2, 6, 50ms);
  EXPECT_EQ(pool.Threads(), 2u);
  Gate latch;
  std::atomic<int> done{0};
  // Eight blocked tasks: six run at once (the most), two wait.
  for (int i = 0; i < 8; ++i) {
    pool.Post([&] {
      latch.Wait();
      ++done;
    });
  }
  ASSERT_TRUE(latch.AwaitWaiting(6));
  EXPECT_EQ(pool.Threads(), 6u);
  EXPECT_EQ(pool.Busy(), 6u);
  latch.Open();
  EXPECT_TRUE(Eventually([&] { return done == 8; }));
  // The threads beyond the core end after their linger without work.
  EXPECT_TRUE(Eventually([&] { return pool.Threads() == 2; })) << pool.Threads();
  // And the pool grows again when it has to.
  Gate again;
  for (int i = 0; i < 4; ++i) {
    pool.Post([&] { again.Wait(); });
  }
  EXPECT_TRUE(again.AwaitWaiting(4));
  again.Open();
}

TEST(WorkerPool, ATaskThatThrowsLeavesItsThreadServing) {
  WorkerPool pool(1, 1);
  pool.Post([] { throw std::runtime_error("boom"); });
  pool.Post([] { throw 7; });
  std::atomic<bool> ran{false};
  pool.Post([&] { ran = true; });
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool.Threads(), 1u);
}

TEST(WorkerPool, AThreadThatCannotStartLeavesItsTaskToThoseRunning) {
  WorkerPool pool(1, 4);
  Gate latch;
  // Every thread busy: the next task needs a new one.
  size_t held = 0;
  do {
    pool.Post([&] { latch.Wait(); });
    ++held;
    ASSERT_TRUE(latch.AwaitWaiting(static_cast<int>(held)));
  } while (pool.Threads() > held);
  // The logger starts its own thread with its first line: that one first.
  VX_LOG_INFO("worker pool: a thread that cannot start");
  // No stack this large can be mapped: the next thread fails to start, as
  // it does when the process is out of threads or address space.
  pthread_attr_t saved, huge;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, size_t{1} << 50);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  std::atomic<bool> ran{false};
  EXPECT_NO_THROW(pool.Post([&] { ran = true; }));
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  EXPECT_EQ(pool.Threads(), held);
  latch.Open();
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
  // Returns: no thread is counted that never started.
  pool.Join();
  EXPECT_EQ(pool.Threads(), 0u);
}

TEST(WorkerPool, JoinRunsTheQueuedTasksFirst) {
  std::atomic<int> done{0};
  WorkerPool pool(1, 1);
  Gate latch;
  pool.Post([&] { latch.Wait(); });
  for (int i = 0; i < 5; ++i) {
    pool.Post([&] { ++done; });
  }
  ASSERT_TRUE(latch.AwaitWaiting(1));
  std::thread opener([&] {
    // A head start for Join, so that it is waiting when the task ends.
    std::this_thread::sleep_for(20ms);
    latch.Open();
  });
  pool.Join();
  opener.join();
  EXPECT_EQ(done, 5);
  EXPECT_EQ(pool.Threads(), 0u);
  pool.Post([&] { ++done; });  // after Join: not run
  EXPECT_EQ(done, 5);
}

}  // namespace
