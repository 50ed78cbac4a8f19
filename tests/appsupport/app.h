#pragma once

#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/svc/service_context.h"
#include "platform/http/server.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/support.h"

// The whole service on a free loopback port, over a fresh database, the test
// Redis, and its own ERP and WeChat stand-ins (each a child process).
//
//   testsupport::TestApp app;                        // per test suite (it is not cheap)
//   auto r = app.Get("/api/user/info", app.TokenFor(42));
//   app.Sql("insert into vorlix_user ...");
namespace testsupport {

struct AppOptions {
  // The ERP fixture file (see tools/erp-standin); empty: the sample fixture.
  std::string erp_fixture;
  std::int64_t timeout_ms = 3000;      // the service's per-request time limit
  std::int64_t rpc_timeout_ms = 2000;  // the ERP client's per-call limit
  std::int64_t access_expire = 3600;
  std::string access_secret = "test-access-secret-0123456789";
  // A Redis to share (host:port); empty: the app starts a private one, so
  // that test processes running side by side never see each other's keys
  // (the WeChat token key is one fixed key, session keys go by user id).
  std::string redis_addr;
  // A FaultProxy between the service and MariaDB (the DSN names the proxy)
  // and one between the service and its Redis, for tests that cut or slow
  // the way there.
  bool mysql_proxy = false;
  bool redis_proxy = false;
  // Appended to the service's DSN ("&loc=UTC": a later key wins).
  std::string dsn_params;
};

class TestApp {
 public:
  explicit TestApp(AppOptions options = {});
  ~TestApp();

  const config::Config& Config() const { return config_; }
  const svc::ServiceContext& Svc() const { return *svc_; }
  const std::string& Db() const { return db_; }
  std::string BaseUrl() const;
  int ErpPort() const { return erp_port_; }
  int WechatPort() const { return wechat_port_; }
  std::string WechatUrl() const;
  // The Redis the app uses; VX_REDIS_ADDR is set to it as well.
  const std::string& RedisAddr() const { return redis_addr_; }

  // A token of the configured secret with the given userId claim.
  std::string TokenFor(std::int64_t user_id) const;
  // A token with exactly these claims (a JSON object text).
  std::string TokenWithClaims(const std::string& claims_json) const;

  HttpReply Get(const std::string& path, const std::string& token = "",
                const std::vector<std::string>& headers = {}) const;
  // POST with Content-Type application/json (unless headers name another).
  HttpReply PostJson(const std::string& path, const std::string& body, const std::string& token = "",
                     const std::vector<std::string>& headers = {}) const;
  HttpReply Do(const std::string& method, const std::string& path, const std::string& body,
               const std::vector<std::string>& headers) const;

  // Runs SQL on the app's database (as root); returns tab-separated rows.
  std::string Sql(const std::string& sql) const;
  // Deletes every row of the five tables.
  void ClearTables() const;

  // The ERP calls received so far (one JSON line each) and the WeChat requests.
  std::string ErpLog() const;
  std::string WechatRequests() const;
  // POSTs a JSON control object to the WeChat stand-in (see its source).
  void WechatControl(const std::string& json) const;
  // Replaces the ERP fixture (the stand-in re-reads it).
  void SetErpFixture(const std::string& json) const;

  // Stops a stand-in, or starts it again on the same port (the WeChat
  // stand-in forgets the codes it was given).
  void StopErp();
  void StartErp();
  void StopWechat();
  void StartWechat();
  // Stops the app's private Redis, or starts it again, empty, on the same
  // port (not for a shared Redis of redis_addr).
  void StopRedis();
  void StartRedis();

  // The proxies of mysql_proxy and redis_proxy; null when not asked for.
  FaultProxy* MysqlProxy() const { return mysql_proxy_.get(); }
  FaultProxy* RedisProxy() const { return redis_proxy_.get(); }

 private:
  AppOptions options_;
  std::string dir_;
  std::string db_;
  int erp_port_ = 0;
  int wechat_port_ = 0;
  std::string redis_addr_;
  int redis_port_ = 0;
  Process redis_;
  std::unique_ptr<FaultProxy> mysql_proxy_;
  std::unique_ptr<FaultProxy> redis_proxy_;
  Process erp_;
  Process wechat_;
  config::Config config_;
  std::unique_ptr<svc::ServiceContext> svc_;
  std::unique_ptr<platform::http::Server> server_;
};

// Runs fn(0) .. fn(n - 1) on n threads released at the same moment (a double
// tap, an app's retry); the results in the order of i.
template <class F>
auto Together(int n, F fn) -> std::vector<decltype(fn(0))> {
  std::vector<decltype(fn(0))> out(static_cast<size_t>(n));
  std::latch start(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      out[static_cast<size_t>(i)] = fn(i);
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  return out;
}

// A test suite over one TestApp (made before the suite's first test, since
// it is not cheap), with the five tables emptied before each test.
class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = new TestApp(); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override { app_->ClearTables(); }

  inline static TestApp* app_ = nullptr;
};

}  // namespace testsupport
