// The SQL pool and the Redis client, each behind a proxy that hangs (or
// stops) the way to its server, called from threads that work for a request
// with a short time limit: every call ends when the limit passes, far
// inside the clients' own limits, and once the server answers again the
// pool serves every caller its own answers: no connection was lost, and
// none cut off mid-reply went back to the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/call_deadline.h"
#include "platform/cache/redis.h"
#include "platform/sql/conn.h"
#include "tests/sql/sql_fixture.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/support.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The time left to each request when its call starts; the clients' own
// limits are all well beyond it.
constexpr auto kLimit = 800ms;
constexpr auto kSlack = 700ms;
constexpr int kCalls = 80;
constexpr int kPool = 16;

struct Burst {
  std::vector<std::string> errors;  // one per call, "" for success
  Clock::duration longest{};
};

// kCalls calls at once, each on a thread working for a request that ends
// kLimit after the call starts.
Burst RunBurst(const std::function<std::string()>& call) {
  Burst b;
  b.errors.resize(kCalls);
  std::vector<Clock::duration> took(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      auto start = Clock::now();
      platform::CallDeadlineScope scope(start + kLimit);
      b.errors[static_cast<size_t>(i)] = call();
      took[static_cast<size_t>(i)] = Clock::now() - start;
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  b.longest = *std::max_element(took.begin(), took.end());
  return b;
}

// kPool callers at once, each asking for its own value (with no time limit
// of a request); each retries a refusal of the breaker for up to 15 s. The
// texts of the callers that did not get their own value back.
std::vector<std::string> EachGetsItsOwn(const std::function<std::optional<std::string>(const std::string&, std::string*)>& ask) {
  std::vector<std::string> wrong(kPool);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPool; ++i) {
    threads.emplace_back([&, i] {
      std::string want = "v" + std::to_string(1000 + i);
      std::string err;
      std::optional<std::string> got;
      if (!testsupport::WaitUntil([&] { return (got = ask(want, &err)).has_value(); }, 15s, 50ms)) {
        wrong[static_cast<size_t>(i)] = "asked " + want + ": " + err;
      } else if (*got != want) {
        wrong[static_cast<size_t>(i)] = "asked " + want + ", got " + *got;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  std::erase(wrong, "");
  return wrong;
}

std::string Counts(const std::vector<std::string>& errors) {
  std::map<std::string, int> n;
  for (const auto& e : errors) {
    ++n[e.empty() ? "(success)" : e];
  }
  std::string s;
  for (const auto& [e, c] : n) {
    s += "  " + std::to_string(c) + " x " + e + "\n";
  }
  return s;
}

std::pair<std::string, int> HostPort(const std::string& addr) {
  auto colon = addr.rfind(':');
  return {addr.substr(0, colon), std::stoi(addr.substr(colon + 1))};
}

TEST(CallDeadline, SqlStatementsEndWithTheRequest) {
  std::string db = sqltest::FreshDatabase(
      "CREATE TABLE t (id BIGINT PRIMARY KEY) ENGINE=InnoDB; INSERT INTO t VALUES (1);");
  auto [host, port] = HostPort(testsupport::Env("VX_MYSQL_ADDR"));
  struct Case {
    const char* name;
    bool warm;  // connections made before the stall
  };
  const Case cases[] = {{"silent from the start", false}, {"stalled after the handshake", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FaultProxy proxy(host, port);
    // The DSN's own limits: 10 s to connect, the default read timeout.
    std::string dsn = testsupport::Env("VX_MYSQL_USER") + ":" + testsupport::Env("VX_MYSQL_PASS") + "@tcp(" +
                      proxy.Addr() + ")/" + db + "?timeout=10s";
    platform::sql::PoolOptions options;
    options.max_open = kPool;
    options.max_idle = kPool;
    auto conn = platform::sql::SqlConn::Open(dsn, options, platform::sql::LogStyle::kNone);
    ASSERT_TRUE(conn);
    auto ask = [&](const std::string& want, std::string* err) -> std::optional<std::string> {
      std::string got;
      if (platform::Error e = conn->QueryRow(got, "select ?", want)) {
        *err = e.message();
        return std::nullopt;
      }
      return got;
    };
    if (c.warm) {
      ASSERT_EQ(EachGetsItsOwn(ask), std::vector<std::string>{});
    }

    proxy.Stall();
    // Statements on their own, and inside transactions.
    std::atomic<int> n{0};
    Burst b = RunBurst([&] {
      std::int64_t id = 0;
      platform::Error e;
      if (n++ % 2 == 0) {
        e = conn->QueryRow(id, "select id from t where id = ?", 1);
      } else {
        e = conn->Transact([&](const platform::sql::Session& tx) {
          return tx.QueryRow(id, "select id from t where id = ? for update", 1);
        });
      }
      return e ? e.message() : std::string("(answered)");
    });
    EXPECT_LT(b.longest, kLimit + kSlack) << Counts(b.errors);
    for (const auto& e : b.errors) {
      EXPECT_TRUE(e == "context deadline exceeded" || e == "circuit breaker is open") << Counts(b.errors);
    }

    // The stalled replies arrive now, on connections that must be gone.
    proxy.Pass();
    EXPECT_EQ(EachGetsItsOwn(ask), std::vector<std::string>{});
  }
}

TEST(CallDeadline, RedisCommandsEndWithTheRequest) {
  auto [host, port] = HostPort(testsupport::Env("VX_REDIS_ADDR"));
  struct Case {
    const char* name;
    std::function<void(testsupport::FaultProxy&)> fault;
  };
  const Case cases[] = {
      {"hung", [](testsupport::FaultProxy& p) { p.Stall(); }},
      {"stopped", [](testsupport::FaultProxy& p) { p.Down(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FaultProxy proxy(host, port);
    platform::cache::RedisOptions options;  // 2 s to connect
    options.io_timeout = 2000ms;
    options.max_open = kPool;
    options.max_idle = kPool;
    platform::cache::Redis redis(proxy.Addr(), "", options);
    const std::string prefix = "calldeadline:" + std::to_string(getpid()) + ":" + c.name + ":";
    auto ask = [&](const std::string& want, std::string* err) -> std::optional<std::string> {
      if (platform::Error e = redis.SetEx(prefix + want, want, 60)) {
        *err = e.message();
        return std::nullopt;
      }
      auto got = redis.Get(prefix + want);
      if (!got) {
        *err = got.error().message();
        return std::nullopt;
      }
      return got->value_or("(missing)");
    };
    ASSERT_EQ(EachGetsItsOwn(ask), std::vector<std::string>{});

    c.fault(proxy);
    Burst b = RunBurst([&] {
      auto r = redis.Get(prefix + "v1000");
      return r ? std::string("(answered)") : r.error().message();
    });
    EXPECT_LT(b.longest, kLimit + kSlack) << Counts(b.errors);
    for (const auto& e : b.errors) {
      EXPECT_NE(e, "(answered)") << Counts(b.errors);
    }
    if (std::string(c.name) == "hung") {
      // A call for no request keeps the client's own limit.
      auto start = Clock::now();
      auto r = redis.Get(prefix + "v1000");
      ASSERT_FALSE(r);
      EXPECT_GE(Clock::now() - start, options.io_timeout - 100ms) << r.error().message();
    }

    proxy.Pass();
    EXPECT_EQ(EachGetsItsOwn(ask), std::vector<std::string>{});
  }
}

}  // namespace
