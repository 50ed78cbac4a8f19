/*
 * Exercises the Redis-backed cache from node selection through Take to background deletion. Take
 * reads Redis first and hands found text to the caller's decode function; on a miss it runs the
 * query and stores its text, or a placeholder for a missing row. Several tests use the server
 * named by VX_REDIS_ADDR with keys unique to the run; others use a dead port or start a server of
 * their own. An Error converts to true when something failed, so EXPECT_FALSE on it means success.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/cache/cache.h"
#include "platform/cache/hash.h"
#include "tests/support/support.h"
#include "tests/support/wait.h"

namespace {

// execv wants the binary's path.
std::string RedisServerPath() {
  // Looked up once per process. The shell output can end in a newline, which would make the path
  // wrong for execv, and an empty result falls back to a fixed path.
  static const std::string path = [] {
    std::string p = testsupport::Shell("command -v redis-server");
    while (!p.empty() && (p.back() == '\n' || p.back() == ' ')) {
      p.pop_back();
    }
    return p.empty() ? std::string("/usr/bin/redis-server") : p;
  }();
  return path;
}

using platform::Error;
using platform::cache::Cache;
using platform::cache::ClusterConf;
using platform::cache::NodeConf;

// Handed to the cache as its not-found error and returned by a query, so comparing with it tells a
// missing row from a failure.
const Error kNotFound = Error::Sentinel("test: not found");

std::string UniqueKey(const std::string& what) {
  static std::mt19937_64 rng{std::random_device{}()};
  return "test:take:" + what + ":" + std::to_string(getpid()) + ":" + std::to_string(rng());
}

std::unique_ptr<Cache> NewCache(platform::cache::CacheOptions opts = {}) {
  NodeConf n;
  n.Host = testsupport::Env("VX_REDIS_ADDR");
  auto c = Cache::New({n}, kNotFound, opts);
  EXPECT_TRUE(c) << c.error().message();
  return c ? std::move(*c) : nullptr;
}

std::string DeadAddr() { return "127.0.0.1:" + std::to_string(testsupport::FreePort()); }

TEST(CacheNodes, NoUsableNodeIsRefused) {
  auto node = [](std::int64_t weight) {
    NodeConf n;
    n.Host = "127.0.0.1:6379";
    n.Weight = weight;
    return n;
  };
  // A zero weight is accepted beside a usable node, as in 0 and 1, but the pair -5 and 3 is
  // refused as a whole.
  struct Case {
    ClusterConf nodes;
    bool ok;
  } cases[] = {
      {{}, false},
      {{node(0)}, false},
      {{node(0), node(0)}, false},
      {{node(-5), node(3)}, false},
      {{node(1)}, true},
      {{node(0), node(1)}, true},
      {{node(100), node(100)}, true},
      {{node(INT64_MAX / 2), node(INT64_MAX / 2)}, true},  // scaled, no overflow
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto c = Cache::New(cases[i].nodes, kNotFound);
    EXPECT_EQ(bool(c), cases[i].ok) << "case " << i;
    if (!c) {
      EXPECT_EQ(c.error().message(), "no cache nodes") << "case " << i;
    }
  }
}

TEST(CacheNodes, TypesAreCheckedAndNothingIsDialledAtStart) {
  // Nothing listens here: building must still succeed, as start-up makes no
  // connection; the first command reports the failure.
  std::string nowhere = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  struct {
    std::string type;
    bool tls;
    bool ok;
  } cases[] = {{"node", false, true}, {"node", true, true}, {"cluster", false, true},
               {"cluster", true, true}, {"sentinel", false, false}, {"", false, false}};
  for (const auto& c : cases) {
    NodeConf n;
    n.Host = nowhere;
    n.Type = c.type;
    n.Tls = c.tls;
    auto cache = Cache::New({n}, kNotFound);
    ASSERT_EQ(bool(cache), c.ok) << c.type;
    if (!cache) {
      EXPECT_EQ(cache.error().message(), "redis " + nowhere + ": unknown Type " + c.type);
      continue;
    }
    // The result has two layers: the outer one fails on a connection error, and the inner optional
    // is empty when the key is absent.
    auto got = (*cache)->Get("k");
    ASSERT_FALSE(got) << c.type;
    EXPECT_NE(got.error().message().find(nowhere), std::string::npos) << got.error().message();
  }
}

TEST(ConsistentHash, StableWeightedAndMinimalMoves) {
  // Both rings hold the first two nodes alike, so differences between a and b come from the third
  // node.
  platform::cache::ConsistentHash a, b;
  a.Add(0, "10.0.0.1:6379", 100);
  a.Add(1, "10.0.0.2:6379", 300);
  b.Add(0, "10.0.0.1:6379", 100);
  b.Add(1, "10.0.0.2:6379", 300);
  b.Add(2, "10.0.0.3:6379", 100);
  const int n = 20000;
  int on_second = 0, moved = 0;
  for (int i = 0; i < n; ++i) {
    std::string key = "cache:user:id:" + std::to_string(i);
    size_t first = a.Get(key);
    ASSERT_EQ(a.Get(key), first);  // a key always reaches the same node
    on_second += first == 1;
    size_t with_third = b.Get(key);
    if (with_third != first) {
      ++moved;
      // A new node may take keys from the old ones, but a key that went from node 0 to node 1
      // would lose its cached entry for no gain.
      EXPECT_EQ(with_third, 2u) << key << " moved between old nodes";
    }
  }
  // Weights 100:300 -> about 75% of the keys on the second node.
  EXPECT_GT(on_second, n * 65 / 100);
  EXPECT_LT(on_second, n * 85 / 100);
  // The new node (weight 100 of 500) takes about a fifth, nothing more.
  EXPECT_GT(moved, n * 10 / 100);
  EXPECT_LT(moved, n * 30 / 100);
}

TEST(CacheNodes, KeysSpreadOverRealNodes) {
  // Two nodes on the one test server, told apart by address spelling.
  NodeConf a, b;
  a.Host = testsupport::Env("VX_REDIS_ADDR");
  b.Host = "localhost:" + a.Host.substr(a.Host.rfind(':') + 1);
  auto c = Cache::New({a, b}, kNotFound);
  ASSERT_TRUE(c);
  std::map<std::string, int> per_node;
  for (int i = 0; i < 200; ++i) {
    std::string key = UniqueKey("spread" + std::to_string(i));
    per_node[(*c)->NodeFor(key).Addr()]++;
    EXPECT_EQ(&(*c)->NodeFor(key), &(*c)->NodeFor(key));
  }
  EXPECT_EQ(per_node.size(), 2u);
  std::string key = UniqueKey("roundtrip");
  ASSERT_FALSE((*c)->SetWithExpire(key, "x", std::chrono::seconds(30)));
  auto got = (*c)->Get(key);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, "x");
}

TEST(Take, MissRunsQueryOnceAndStoresWithVariedExpiry) {
  auto c = NewCache();
  std::string key = UniqueKey("row");
  std::atomic<int> queries{0};
  auto query = [&](std::string& text) -> Error {
    ++queries;
    // A slow query on purpose: the other callers arrive while it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    text = R"({"id":7})";
    return {};
  };
  std::vector<std::thread> threads;
  // Sized up front so that each thread writes its own element without a lock; the elements are
  // read after the joins.
  std::vector<std::string> seen(12);
  std::vector<Error> errs(12);
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&, i] {
      // The view is copied into a string, since the text behind it may not outlive the callback.
      errs[i] = c->Take(key, [&, i](std::string_view t) { seen[i] = std::string(t); return Error(); }, query);
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(queries.load(), 1);
  for (int i = 0; i < 12; ++i) {
    EXPECT_FALSE(errs[i]) << errs[i].message();
    EXPECT_EQ(seen[i], R"({"id":7})");
  }
  auto ttl = c->Ttl(key);
  ASSERT_TRUE(ttl);
  // The expiry varies by 5 percent around 604800 seconds, seven days, which gives 574560 to
  // 635040; one second less is allowed for time passed since the store.
  EXPECT_GE(*ttl, 604800 * 95 / 100 - 1);
  EXPECT_LE(*ttl, 604800 * 105 / 100);

  // A later read is served from Redis.
  std::string again;
  EXPECT_FALSE(c->Take(key, [&](std::string_view t) { again = t; return Error(); }, query));
  EXPECT_EQ(queries.load(), 1);
  EXPECT_EQ(again, R"({"id":7})");
}

TEST(Take, NotFoundIsRememberedAsPlaceholder) {
  auto c = NewCache();
  std::string key = UniqueKey("missing");
  int queries = 0;
  auto query = [&](std::string&) -> Error {
    ++queries;
    return kNotFound;
  };
  auto decode = [](std::string_view) { return Error(); };
  EXPECT_EQ(c->Take(key, decode, query), kNotFound);
  auto stored = c->Get(key);
  ASSERT_TRUE(stored && stored->has_value());
  // The placeholder marks a row known to be missing. It lives about a minute against about a week
  // for a real row, so a row added later is not hidden for long.
  EXPECT_EQ(**stored, "*");
  auto ttl = c->Ttl(key);
  EXPECT_GE(*ttl, 56);
  EXPECT_LE(*ttl, 63);
  EXPECT_EQ(c->Take(key, decode, query), kNotFound);
  EXPECT_EQ(queries, 1);
}

TEST(Take, QueryErrorStoresNothingAndUndecodableIsReloaded) {
  auto c = NewCache();
  std::string key = UniqueKey("dberr");
  // Unlike kNotFound, this error must leave nothing in Redis, not even a placeholder.
  const Error db_down("dial tcp: connection refused");
  Error e = c->Take(key, [](std::string_view) { return Error(); }, [&](std::string&) { return db_down; });
  EXPECT_EQ(e.message(), db_down.message());
  EXPECT_FALSE(c->Get(key)->has_value());

  // Text that the caller cannot decode is dropped and loaded again.
  ASSERT_FALSE(c->SetWithExpire(key, "garbage", std::chrono::seconds(60)));
  int queries = 0;
  std::string got;
  e = c->Take(
      key,
      [&](std::string_view t) -> Error {
        // Refuses the "garbage" read from Redis, which leads to the query, then accepts the "good"
        // that the query loaded.
        if (t != "good") {
          return Error("bad text");
        }
        got = t;
        return {};
      },
      [&](std::string& text) {
        ++queries;
        text = "good";
        return Error();
      });
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(got, "good");
  EXPECT_EQ(**c->Get(key), "good");
}

TEST(Take, TakeWithExpireHandsTheExpiryToTheQuery) {
  auto c = NewCache();
  std::string key = UniqueKey("index");
  std::chrono::seconds given{0};
  Error e = c->TakeWithExpire(
      key, [](std::string_view) { return Error(); },
      [&](std::string& text, std::chrono::seconds expiry) {
        // Remembers the expiry chosen for this call, so the TTL of the stored key can be compared
        // with it, less a second for time passed.
        given = expiry;
        text = "42";
        return Error();
      });
  ASSERT_FALSE(e);
  auto ttl = c->Ttl(key);
  EXPECT_LE(*ttl, given.count());
  EXPECT_GE(*ttl, given.count() - 1);
}

TEST(Take, RedisDownIsAnErrorAndTheQueryDoesNotRun) {
  NodeConf n;
  n.Host = DeadAddr();
  auto c = Cache::New({n}, kNotFound);
  ASSERT_TRUE(c);
  int queries = 0;
  Error e = (*c)->Take("k", [](std::string_view) { return Error(); }, [&](std::string&) {
    ++queries;
    return Error();
  });
  EXPECT_TRUE(e);
  // A Redis failure must not look like a missing row, nor send the load on to the query.
  EXPECT_NE(e, kNotFound);
  EXPECT_EQ(queries, 0);
}

TEST(Del, FailedDeleteIsRetriedInTheBackground) {
  // A server that keeps its data over a restart (append-only file).
  int port = testsupport::FreePort();
  std::string dir = testsupport::Env("VX_SCRATCH") + "/redis-del-" + std::to_string(port);
  testsupport::Shell("mkdir -p " + dir);
  // Each write is appended to a file in dir and synced before the reply, so the key survives the
  // stop.
  std::vector<std::string> argv = {RedisServerPath(), "--port", std::to_string(port), "--bind", "127.0.0.1",
                                   "--save", "", "--appendonly", "yes", "--appendfsync", "always", "--dir", dir};
  auto server = testsupport::Process(argv, dir + "/log");
  ASSERT_TRUE(testsupport::WaitForPort(port));
  NodeConf n;
  n.Host = "127.0.0.1:" + std::to_string(port);
  platform::cache::Redis direct(n.Host, "");
  ASSERT_FALSE(direct.SetEx("stale:key", "old", 600));
  // Must come before Del, so that the first attempt fails and the retry has work to do.
  server.Stop();

  platform::cache::CacheOptions opts;
  // 100 retries at 100 ms span about 10 seconds, in line with the wait at the end.
  opts.delete_retry_interval = std::chrono::milliseconds(100);
  opts.delete_retries = 100;
  auto c = Cache::New({n}, kNotFound, opts);
  ASSERT_TRUE(c);
  EXPECT_TRUE((*c)->Del({"stale:key"}));  // the server is down: logged, queued

  // The same port and directory bring the old key back. With an empty directory it would be absent
  // from the start and the test would pass without a delete.
  server = testsupport::Process(argv, dir + "/log2");
  ASSERT_TRUE(testsupport::WaitForPort(port));
  bool gone = testsupport::WaitUntil(
      [&] {
        auto v = direct.Get("stale:key");
        // A failed read does not count as gone; the server has to answer that the key is absent.
        return v && !v->has_value();
      },
      std::chrono::seconds(10), std::chrono::milliseconds(50));
  EXPECT_TRUE(gone) << "the background retry never deleted the key";
}

TEST(Quote, GoStyle) {
  EXPECT_EQ(platform::Quote("cache:user:id:1,cache:user:username:u"), "\"cache:user:id:1,cache:user:username:u\"");
  // Quote, backslash and newline are each written as a two-character escape inside the added outer
  // quotes.
  EXPECT_EQ(platform::Quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
}

}  // namespace
