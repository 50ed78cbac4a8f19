/*
 * Exercises the Redis client against real servers: a shared one named by VX_REDIS_ADDR for plain
 * commands, and throwaway processes for the tests that need a password or a restart. The shared
 * server may hold keys of other runs, so tests there build their keys with UniqueKey, while a
 * private server starts empty and can use a fixed key like "k". Errors convert to true on failure,
 * so a successful write is checked with ASSERT_FALSE, while results convert to true on success.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>

#include "platform/cache/cache.h"
#include "platform/cache/redis.h"
#include "tests/support/support.h"

namespace {

// execv wants the binary's path.
std::string RedisServerPath() {
  // The lookup runs a shell, so the static keeps its answer for later calls. Shell output ends in
  // a newline, which would become part of the path passed to execv, hence the trimming.
  static const std::string path = [] {
    std::string p = testsupport::Shell("command -v redis-server");
    while (!p.empty() && (p.back() == '\n' || p.back() == ' ')) {
      p.pop_back();
    }
    return p.empty() ? std::string("/usr/bin/redis-server") : p;
  }();
  return path;
}

using platform::cache::Redis;
using platform::cache::RedisOptions;

std::string UniqueKey(const std::string& what) {
  static std::mt19937_64 rng{std::random_device{}()};
  return "test:cache:" + what + ":" + std::to_string(getpid()) + ":" + std::to_string(rng());
}

// A private redis-server, so a test may stop and restart it.
struct PrivateRedis {
  // Initialised before the constructor body runs, which builds both the directory name and the
  // command line from it. It stays the same across restarts, so clients keep a valid address.
  int port = testsupport::FreePort();
  std::string dir;
  testsupport::Process proc;

  explicit PrivateRedis(const std::string& pass = "") {
    dir = testsupport::Env("VX_SCRATCH") + "/redis-" + std::to_string(getpid()) + "-" + std::to_string(port);
    testsupport::Shell("mkdir -p " + dir);
    Start(pass);
  }
  // Also used for restarts, after proc.Stop(). The password is not remembered: a restart that
  // omits it brings up a server without one. With saving and the append-only file both off, the
  // data dies with the process. Returning only once the port answers lets callers connect at once.
  void Start(const std::string& pass = "") {
    std::vector<std::string> argv = {RedisServerPath(), "--port",       std::to_string(port), "--bind", "127.0.0.1",
                                     "--save",       "",             "--appendonly",       "no",     "--dir",
                                     dir};
    if (!pass.empty()) {
      argv.push_back("--requirepass");
      argv.push_back(pass);
    }
    proc = testsupport::Process(argv, dir + "/log");
    ASSERT_TRUE(testsupport::WaitForPort(port));
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST(Redis, SetGetTtlDel) {
  Redis r(testsupport::Env("VX_REDIS_ADDR"), "");
  std::string key = UniqueKey("basic");
  auto missing = r.Get(key);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(missing->has_value());

  // Binary-safe values: the formatter sends lengths, not C strings.
  std::string value("a\0b \"quoted\"\r\n", 15);
  ASSERT_FALSE(r.SetEx(key, value, 120));
  auto got = r.Get(key);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, value);
  auto ttl = r.Ttl(key);
  ASSERT_TRUE(ttl);
  // One second of slack covers the clock ticking between SETEX and TTL.
  EXPECT_GE(*ttl, 119);
  EXPECT_LE(*ttl, 120);

  auto del = r.Del({key, UniqueKey("never")});
  ASSERT_TRUE(del);
  // Two keys are passed but one exists, so the server counts one removal. A TTL of -2 is then its
  // answer for a key that is gone.
  EXPECT_EQ(*del, 1);
  EXPECT_EQ(*r.Ttl(key), -2);
}

TEST(Redis, ErrorReplyCarriesServerText) {
  Redis r(testsupport::Env("VX_REDIS_ADDR"), "");
  auto res = r.Do({"NOSUCHCOMMAND", "x"});
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message().find("unknown command"), std::string::npos) << res.error().message();
  // The connection stays usable after an error reply.
  EXPECT_FALSE(r.Ping());
}

TEST(Redis, AuthWithPass) {
  PrivateRedis server("s3cret-pass");
  struct Case {
    std::string pass;
    bool ok;
  } cases[] = {{"s3cret-pass", true}, {"wrong", false}, {"", false}};
  for (const auto& c : cases) {
    Redis r(server.Addr(), c.pass);
    platform::Error e = r.SetEx(UniqueKey("auth"), "v", 10);
    // !e is true when the write succeeded, so it compares directly with the expected outcome. The
    // empty password is a failing case too, since this server demands one.
    EXPECT_EQ(!e, c.ok) << "pass '" << c.pass << "': " << e.message();
    if (!c.ok) {
      // The server's own reason, and never the password.
      EXPECT_FALSE(e.message().empty());
      EXPECT_EQ(e.message().find("s3cret"), std::string::npos);
    }
  }
}

TEST(Redis, ServerStoppedFailsAndRestartRecovers) {
  PrivateRedis server;
  RedisOptions opts;
  opts.connect_timeout = std::chrono::milliseconds(500);
  opts.io_timeout = std::chrono::milliseconds(500);
  Redis r(server.Addr(), "", opts);
  ASSERT_FALSE(r.SetEx("k", "v", 60));
  server.proc.Stop();

  auto down = r.Get("k");
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().message().find(server.Addr()), std::string::npos) << down.error().message();
  // The first call may fail on the pooled connection that died with the server. The second has to
  // dial again, and nothing listens on the port, so the refusal itself must surface.
  auto again = r.Get("k");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("connection refused"), std::string::npos) << again.error().message();

  // Pooled connections to the old process are stale; the client must not
  // hand that failure to the caller once the server is back.
  server.Start();
  ASSERT_FALSE(r.SetEx("k", "v2", 60));
  Redis other(server.Addr(), "", opts);  // a second pool keeps an idle connection
  ASSERT_FALSE(other.Ping());
  server.proc.Stop();
  server.Start();
  auto after = other.Get("k");
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_FALSE(after->has_value());  // the restarted server kept nothing
}

TEST(Redis, SilentServerTimesOut) {
  // A listener that accepts (through its backlog) but never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // sin_port stays zero from the initialiser, so the kernel picks a free port, and getsockname
  // below reads back which one.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(fd, 16), 0);
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  RedisOptions opts;
  // The kernel completes the handshake from the backlog, so connecting succeeds and the wait for a
  // reply is what runs out after 300 ms.
  opts.io_timeout = std::chrono::milliseconds(300);
  Redis r("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "", opts);
  auto got = r.Get("k");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("i/o timeout"), std::string::npos) << got.error().message();
  close(fd);
}

}  // namespace
