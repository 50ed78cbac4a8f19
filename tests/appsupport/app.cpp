#include "tests/appsupport/app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/handler/mount.h"
#include "platform/http/jwt.h"

namespace testsupport {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    // Closing f at the end of this scope writes out its buffer before the rename.
    std::ofstream f(tmp);
    f << text;
  }
  std::filesystem::rename(tmp, path);
}

// "host:port" -> host, port
std::pair<std::string, int> SplitAddr(const std::string& addr) {
  auto colon = addr.rfind(':');
  return {addr.substr(0, colon), std::atoi(addr.c_str() + colon + 1)};
}

}  // namespace

TestApp::TestApp(AppOptions options) : options_(std::move(options)) {
  static int n = 0;
  dir_ = Env("VX_SCRATCH") + "/app_" + std::to_string(getpid()) + "_" + std::to_string(n++);
  std::filesystem::create_directories(dir_);
  db_ = CreateDatabase("app");

  redis_addr_ = options_.redis_addr;
  if (redis_addr_.empty()) {
    redis_port_ = FreePort();
    StartRedis();
    redis_addr_ = "127.0.0.1:" + std::to_string(redis_port_);
  }
  setenv("VX_REDIS_ADDR", redis_addr_.c_str(), 1);
  std::string cache_addr = redis_addr_;
  if (options_.redis_proxy) {
    auto [host, port] = SplitAddr(redis_addr_);
    redis_proxy_ = std::make_unique<FaultProxy>(host, port);
    cache_addr = redis_proxy_->Addr();
  }
  std::string mysql_addr = Env("VX_MYSQL_ADDR");
  if (options_.mysql_proxy) {
    auto [host, port] = SplitAddr(mysql_addr);
    mysql_proxy_ = std::make_unique<FaultProxy>(host, port);
    mysql_addr = mysql_proxy_->Addr();
  }

  // ERP stand-in on its own fixture copy, so tests can rewrite it.
  std::string fixture = options_.erp_fixture.empty() ? RepoRoot() + "/tools/erp-standin/fixture.json"
                                                     : options_.erp_fixture;
  std::filesystem::copy_file(fixture, dir_ + "/erp.json", std::filesystem::copy_options::overwrite_existing);
  erp_port_ = FreePort();
  wechat_port_ = FreePort();
  StartErp();
  StartWechat();

  config_.Name = "vorlix-api-test";
  config_.Host = "127.0.0.1";
  config_.Port = 0;
  config_.Mode = "test";
  config_.Timeout = options_.timeout_ms;
  config_.DataSource = options_.mysql_proxy ? Env("VX_MYSQL_USER") + ":" + Env("VX_MYSQL_PASS") + "@tcp(" +
                                                  mysql_addr + ")/" + db_ +
                                                  "?charset=utf8mb4&parseTime=true&loc=Local" + options_.dsn_params
                                            : DsnFor(db_, options_.dsn_params);
  config_.Table = "vorlix_user";
  config_.Transform.Endpoints = {"127.0.0.1:" + std::to_string(erp_port_)};
  config_.Transform.Timeout = options_.rpc_timeout_ms;
  config::CacheNodeConf node;
  node.Host = cache_addr;
  config_.Cache = {node};
  config_.Weixin.Appid = "wx-test-appid";
  config_.Weixin.Secret = "wx-test-secret";
  config_.Weixin.Endpoint = WechatUrl();
  config_.JwtAuth.AccessSecret = options_.access_secret;
  config_.JwtAuth.AccessExpire = options_.access_expire;

  auto ctx = svc::NewServiceContext(config_);
  if (!ctx) {
    ADD_FAILURE() << "service context: " << ctx.error().message();
    return;
  }
  svc_ = std::move(*ctx);
  server_ = std::make_unique<platform::http::Server>(handler::ServerConfOf(config_), handler::ServerOptionsOf());
  if (platform::Error e = handler::Mount(*server_, *svc_)) {
    ADD_FAILURE() << "mount: " << e.message();
    return;
  }
  if (platform::Error e = server_->StartAsync()) {
    ADD_FAILURE() << "start: " << e.message();
  }
}

TestApp::~TestApp() {
  if (server_) {
    server_->Stop();
  }
  // The handlers were mounted with a reference to *svc_, so the server has to go before the
  // context, and the context before the proxies and Redis it was configured to use.
  server_.reset();
  svc_.reset();
  erp_.Stop();
  wechat_.Stop();
  mysql_proxy_.reset();
  redis_proxy_.reset();
  redis_.Stop();
}

std::string TestApp::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(server_ ? server_->Port() : 0);
}

std::string TestApp::WechatUrl() const { return "http://127.0.0.1:" + std::to_string(wechat_port_); }

std::string TestApp::TokenWithClaims(const std::string& claims_json) const {
  return platform::http::jwt::Sign(claims_json, options_.access_secret);
}

std::string TestApp::TokenFor(std::int64_t user_id) const {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // With now = 1000 and access_expire = 3600, exp is 4600. A negative access_expire makes a token
  // that has already expired.
  return TokenWithClaims("{\"exp\":" + std::to_string(now + options_.access_expire) +
                         ",\"iat\":" + std::to_string(now) + ",\"userId\":" + std::to_string(user_id) + "}");
}

HttpReply TestApp::Do(const std::string& method, const std::string& path, const std::string& body,
                      const std::vector<std::string>& headers) const {
  return HttpDo(method, BaseUrl() + path, body, headers);
}

HttpReply TestApp::Get(const std::string& path, const std::string& token,
                       const std::vector<std::string>& headers) const {
  std::vector<std::string> h = headers;
  if (!token.empty()) {
    h.push_back("Authorization: Bearer " + token);
  }
  return Do("GET", path, "", h);
}

HttpReply TestApp::PostJson(const std::string& path, const std::string& body, const std::string& token,
                            const std::vector<std::string>& headers) const {
  std::vector<std::string> h = headers;
  bool has_ct = false;
  for (const auto& x : h) {
    // Header names are case-insensitive, so "content-type: text/plain" also suppresses the
    // default. The 13 characters include the colon, which keeps a longer name with the same start
    // from matching.
    if (x.size() >= 13 && strncasecmp(x.c_str(), "content-type:", 13) == 0) {
      has_ct = true;
    }
  }
  if (!has_ct) {
    h.push_back("Content-Type: application/json");
  }
  if (!token.empty()) {
    h.push_back("Authorization: Bearer " + token);
  }
  return Do("POST", path, body, h);
}

std::string TestApp::Sql(const std::string& sql) const { return MysqlQuery(db_, sql); }

void TestApp::ClearTables() const {
  // AppTest runs this before each test; a table absent from the list would carry rows from one
  // test to the next.
  Sql("DELETE FROM vorlix_user; DELETE FROM vorlix_mkt_part_time_user; DELETE FROM vorlix_acquirer_student; "
      "DELETE FROM vorlix_acquirer_attendance_record; DELETE FROM vorlix_acquirer_mkt_qr;");
}

std::string TestApp::ErpLog() const { return ReadFile(dir_ + "/erp.log"); }

std::string TestApp::WechatRequests() const { return HttpDo("GET", WechatUrl() + "/__requests").body; }

void TestApp::StartErp() {
  // Port and file paths stay the same across restarts, so the running service's configuration
  // remains valid.
  erp_ = Process({BuildPath("tools/erp-standin/erp-standin"), "--listen", "127.0.0.1:" + std::to_string(erp_port_),
                  "--fixture", dir_ + "/erp.json", "--log", dir_ + "/erp.log"},
                 dir_ + "/erp.out");
  EXPECT_TRUE(WaitForPort(erp_port_)) << "erp-standin did not start: " << ReadFile(dir_ + "/erp.out");
}

void TestApp::StopErp() { erp_.Stop(); }

void TestApp::StartWechat() {
  // The same id and secret stand in config_.Weixin; change them together.
  wechat_ = Process({BuildPath("tools/wechat-standin/wechat-standin"), "--port", std::to_string(wechat_port_),
                     "--appid", "wx-test-appid", "--secret", "wx-test-secret"},
                    dir_ + "/wechat.out");
  EXPECT_TRUE(WaitForPort(wechat_port_)) << "wechat-standin did not start: " << ReadFile(dir_ + "/wechat.out");
}

void TestApp::StopWechat() { wechat_.Stop(); }

void TestApp::StartRedis() {
  // redis_port_ is set only when the app starts its own Redis. A failed ASSERT returns from this
  // function, not from the calling test.
  ASSERT_GT(redis_port_, 0) << "the app uses a shared Redis";
  // With snapshots and the append-only file both off, nothing is kept on disk and a restart begins
  // empty.
  redis_ = Process({"/usr/bin/redis-server", "--port", std::to_string(redis_port_), "--bind", "127.0.0.1", "--save",
                    "", "--appendonly", "no", "--dir", dir_},
                   dir_ + "/redis.out");
  EXPECT_TRUE(WaitForPort(redis_port_)) << "redis-server did not start: " << ReadFile(dir_ + "/redis.out");
}

void TestApp::StopRedis() {
  ASSERT_GT(redis_port_, 0) << "the app uses a shared Redis";
  redis_.Stop();
}

void TestApp::WechatControl(const std::string& json) const {
  HttpDo("POST", WechatUrl() + "/__control", json, {"Content-Type: application/json"});
}

void TestApp::SetErpFixture(const std::string& json) const { WriteFileAtomically(dir_ + "/erp.json", json); }

}  // namespace testsupport
