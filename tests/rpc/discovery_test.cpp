#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/rpc/client.h"
#include "tests/rpc/standin.h"
#include "tests/support/wait.h"
#include "transform/transform.pb.h"

namespace {

using platform::rpc::Client;
using platform::rpc::RpcClientConf;
using testsupport::ErpStandin;

// Stderr is merged into the output, so a failed command shows its reason in the test message. The
// failure is not fatal: the output is still returned.
std::string Etcdctl(const std::string& args) {
  int status = 0;
  std::string out = testsupport::Shell("ETCDCTL_API=3 etcdctl --endpoints=" + testsupport::Env("VX_ETCD_ADDR") + " " +
                                           args + " 2>&1",
                                       &status);
  EXPECT_EQ(status, 0) << args << ": " << out;
  return out;
}

// A key prefix of this test run alone.
std::string FreshKey(const std::string& name) {
  // The process id separates runs and the counter separates calls within one run, giving for
  // example vx-test/erp-4711-1 and then vx-test/none-4711-2.
  static int n = 0;
  return "vx-test/" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

RpcClientConf EtcdConf(const std::string& key) {
  RpcClientConf conf;
  conf.Etcd.Hosts = {testsupport::Env("VX_ETCD_ADDR")};
  conf.Etcd.Key = key;
  return conf;
}

// Polls (bounded) until the client's server list is `want`.
bool WaitServers(const Client& cli, std::vector<std::string> want) {
  std::sort(want.begin(), want.end());
  return testsupport::WaitUntil([&] { return cli.Connection().Servers() == want; }, std::chrono::seconds(5));
}

TEST(Discovery, FollowsServersAddedAndRemovedWhileCallsRun) {
  ErpStandin a(R"({"GetUser": {"reply": {"id": "a"}}})");
  ErpStandin b(R"({"GetUser": {"reply": {"id": "b"}}})");
  std::string key = FreshKey("erp");
  Etcdctl("put " + key + "/1 " + a.Addr());

  auto cli = Client::New(EtcdConf(key));
  ASSERT_TRUE(cli.has_value()) << cli.error().message();
  EXPECT_EQ((*cli)->Connection().Target(), "etcd://" + testsupport::Env("VX_ETCD_ADDR") + "/" + key);
  EXPECT_EQ((*cli)->Connection().Servers(), std::vector<std::string>{a.Addr()});

  // Calls run throughout; every one must succeed, on whichever server.
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> calls{0};
  std::mutex mu;
  std::set<std::string> seen;
  std::thread caller([&] {
    while (!stop) {
      transform::UserRequest req;
      transform::UserResponse out;
      platform::Error err = (*cli)->Connection().Invoke({}, "/transform.Transform/GetUser", req, &out);
      if (err) {
        failures++;
        ADD_FAILURE() << err.message();
      } else {
        std::lock_guard lock(mu);
        seen.insert(out.id());
      }
      ++calls;
      // A steady stream of calls, not a busy loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  Etcdctl("put " + key + "/2 " + b.Addr());
  ASSERT_TRUE(WaitServers(**cli, {a.Addr(), b.Addr()}));
  // Both take calls now (the balancer tries a server left idle within 1 s).
  testsupport::WaitUntil(
      [&] {
        std::lock_guard lock(mu);
        return seen.count("b") != 0;
      },
      std::chrono::seconds(3));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::set<std::string>{"a", "b"}));
  }

  Etcdctl("del " + key + "/1");
  ASSERT_TRUE(WaitServers(**cli, {b.Addr()}));
  // Gone from the list; let a call picked just before the change finish
  // (the caller is one thread: once the next call ends, that one has).
  const int calls_at_change = calls.load();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return calls.load() > calls_at_change; }, std::chrono::seconds(5)));
  a.Stop();
  size_t b_before = b.Calls().size();
  // Several calls after the stop, each of which must succeed.
  testsupport::WaitUntil([&] { return b.Calls().size() >= b_before + 10; }, std::chrono::seconds(5));
  stop = true;
  caller.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(b.Calls().size(), b_before) << "calls go on to the remaining server";
  Etcdctl("del --prefix " + key + "/");
}

TEST(Discovery, DialFailsWhenNoServerIsRegistered) {
  std::string key = FreshKey("none");
  auto cli = Client::New(EtcdConf(key));
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().message(), "rpc dial: etcd://" + testsupport::Env("VX_ETCD_ADDR") + "/" + key +
                                       ", error: context deadline exceeded, make sure rpc service \"" +
                                       key.substr(key.rfind('/') + 1) + "\" is already started");
}

TEST(Discovery, KeysOutsideThePrefixAreIgnored) {
  ErpStandin a;
  std::string key = FreshKey("prefix");
  Etcdctl("put " + key + "/1 " + a.Addr());
  // This key starts with the prefix text but not with the prefix plus a slash, which is what makes
  // a key a server entry.
  Etcdctl("put " + key + "x/1 127.0.0.1:1");  // a sibling key sharing the text prefix
  Etcdctl("put " + key + " 127.0.0.1:2");     // the bare key itself
  auto cli = Client::New(EtcdConf(key));
  ASSERT_TRUE(cli.has_value()) << cli.error().message();
  EXPECT_EQ((*cli)->Connection().Servers(), std::vector<std::string>{a.Addr()});
  // No trailing slash here, so the sibling and the bare key are deleted too.
  Etcdctl("del --prefix " + key);
}

}  // namespace
