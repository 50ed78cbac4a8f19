// While requests run without pause, the ERP and then the WeChat stand-in
// stop and start again: every reply is the JSON envelope (a failure as code
// 500, never a dropped connection or a bare error status), routes that do
// not need the stopped service keep answering, and the service answers
// normally again once the service is back, without a restart.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/appsupport/app.h"
#include "tests/support/wait.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr const char* kCityTree = "/api/v1/base_organ/get_erp_city_tree";
constexpr const char* kLogin = "/api/auth/loginByWeixin";
// Needs only MariaDB (the profile route also asks the ERP).
constexpr const char* kToday = "/api/user/punchClock/get_to_day";
constexpr const char* kCode = "fault-code";
constexpr const char* kOpenid = "fault-openid";

// The envelope's code, or a description of what is wrong with the reply.
std::pair<long long, std::string> EnvelopeCode(const testsupport::HttpReply& r) {
  if (!r.error.empty()) {
    return {0, "transport error: " + r.error};
  }
  if (r.status != 200) {
    return {0, "status " + std::to_string(r.status) + ": " + r.body};
  }
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  if (ec || !v.is_object()) {
    return {0, "not a JSON object: " + r.body};
  }
  const auto& o = v.as_object();
  if (o.size() != 3 || !o.contains("code") || !o.at("code").is_int64() || !o.contains("msg") ||
      !o.at("msg").is_string() || !o.contains("data")) {
    return {0, "not the envelope: " + r.body};
  }
  long long code = o.at("code").as_int64();
  if (code != 200 && code != 500) {
    return {0, "unexpected code: " + r.body};
  }
  return {code, ""};
}

// Requests of each kind in turn from a few threads until stopped; counts
// the codes per route and keeps every reply that is not an envelope.
class RequestMix {
 public:
  using Call = std::function<testsupport::HttpReply()>;

  explicit RequestMix(std::map<std::string, Call> calls) : calls_(std::move(calls)) {
    for (int t = 0; t < 4; ++t) {
      threads_.emplace_back([this] {
        while (!stop_) {
          for (const auto& [name, call] : calls_) {
            auto [code, problem] = EnvelopeCode(call());
            std::lock_guard lock(mu_);
            if (!problem.empty()) {
              bad_.push_back(name + ": " + problem);
            } else {
              ++counts_[name][code];
            }
          }
        }
      });
    }
  }
  ~RequestMix() { Stop(); }

  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) {
        t.join();
      }
    }
  }

  long long Count(const std::string& name, long long code) {
    std::lock_guard lock(mu_);
    return counts_[name][code];
  }
  // Waits (up to a generous bound) until the route has answered with code
  // at least once more than now.
  bool AwaitMore(const std::string& name, long long code) {
    long long before = Count(name, code);
    return testsupport::WaitUntil([&] { return Count(name, code) > before; }, 60s, 20ms);
  }
  std::vector<std::string> Bad() {
    std::lock_guard lock(mu_);
    return bad_;
  }

 private:
  std::map<std::string, Call> calls_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, std::map<long long, long long>> counts_;
  std::vector<std::string> bad_;
  std::vector<std::thread> threads_;
};

class FaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::AppOptions o;
    o.timeout_ms = 3000;
    o.rpc_timeout_ms = 1000;
    app_ = new testsupport::TestApp(o);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    app_->ClearTables();
    app_->SetErpFixture(R"({"GetErpCityTree": {"reply": {}}})");
    AddCode();
    auto first = app_->PostJson(kLogin, LoginBody());
    ASSERT_EQ(EnvelopeCode(first).first, 200) << first.body;
    std::string id = app_->Sql("select id from vorlix_user where weixin_openid = '" + std::string(kOpenid) + "'");
    ASSERT_FALSE(id.empty());
    token_ = app_->TokenFor(std::stoll(id));
  }

  static void AddCode() {
    app_->WechatControl(json::serialize(json::object{
        {"codes", json::object{{kCode, json::object{{"openid", kOpenid}, {"session_key", "c2Vzc2lvbi1rZXktMTIzNA=="}}}}}}));
  }
  static std::string LoginBody() { return json::serialize(json::object{{"code", kCode}}); }

  std::map<std::string, RequestMix::Call> Calls() const {
    std::string token = token_;
    return {
        {"erp", [token] { return app_->Get(kCityTree, token); }},
        {"login", [] { return app_->PostJson(kLogin, LoginBody()); }},
        {"db", [token] { return app_->Get(kToday, token); }},
    };
  }

  std::string UsersOfOpenid() const {
    return app_->Sql("select count(*) from vorlix_user where weixin_openid = '" + std::string(kOpenid) + "'");
  }

  inline static testsupport::TestApp* app_ = nullptr;
  std::string token_;
};

TEST_F(FaultTest, ErpStopsAndComesBack) {
  RequestMix mix(Calls());
  ASSERT_TRUE(mix.AwaitMore("erp", 200));

  app_->StopErp();
  EXPECT_TRUE(mix.AwaitMore("erp", 500)) << "no failure reply while the ERP was down";
  EXPECT_TRUE(mix.AwaitMore("db", 200)) << "a route without the ERP stopped answering";

  app_->StartErp();
  EXPECT_TRUE(mix.AwaitMore("erp", 200)) << "the ERP route did not recover";
  mix.Stop();

  EXPECT_EQ(mix.Bad(), std::vector<std::string>{});
  EXPECT_EQ(mix.Count("db", 500), 0);
  EXPECT_EQ(mix.Count("login", 500), 0);
  EXPECT_EQ(UsersOfOpenid(), "1\n");
}

TEST_F(FaultTest, WechatStopsAndComesBack) {
  RequestMix mix(Calls());
  ASSERT_TRUE(mix.AwaitMore("login", 200));

  app_->StopWechat();
  EXPECT_TRUE(mix.AwaitMore("login", 500)) << "no failure reply while WeChat was down";
  EXPECT_TRUE(mix.AwaitMore("db", 200)) << "a route without WeChat stopped answering";

  app_->StartWechat();
  AddCode();  // the restarted stand-in starts without the code
  EXPECT_TRUE(mix.AwaitMore("login", 200)) << "sign-in did not recover";
  mix.Stop();

  EXPECT_EQ(mix.Bad(), std::vector<std::string>{});
  EXPECT_EQ(mix.Count("db", 500), 0);
  // Sign-ins during and after the outage left the one user row.
  EXPECT_EQ(UsersOfOpenid(), "1\n");
}

}  // namespace
