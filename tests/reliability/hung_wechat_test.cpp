// WeChat accepts the sign-ins' requests and never answers them, while many
// sign-ins keep arriving: the routes that do not call WeChat keep their
// normal latency, since the sign-ins can hold only their own workers; the
// sign-ins fail within the time limit; once WeChat answers again sign-in
// works without a restart.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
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
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kTimeoutMs = 1500;
constexpr int kSignIns = 80;
// How long the sign-ins keep coming while WeChat is hung.
constexpr auto kStall = 3 * std::chrono::milliseconds(kTimeoutMs);
// Far beyond any reply the stand-in would send within the test.
constexpr const char* kHang = R"({"delay_ms": 600000})";

constexpr const char* kLogin = "/api/auth/loginByWeixin";
constexpr const char* kInfo = "/api/user/info";
constexpr const char* kOptionset = "/api/v1/sys_optionset/get_erp_optionset?code=sex";

constexpr const char* kErpFixture =
    R"({"GetUser": {"reply": {"userName": "张三", "cityName": "杭州市", "erpRoleType": 1}},
        "GetErpOptionset": {"reply": {"code": "sex", "name": "性别", "value": "1"}}})";

// The envelope's code, or -1 for anything else.
long long EnvelopeCode(const testsupport::HttpReply& r) {
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  if (ec || !v.is_object() || !v.as_object().contains("code") || !v.at("code").is_int64()) {
    return -1;
  }
  return v.at("code").as_int64();
}

std::string Describe(const testsupport::HttpReply& r) {
  return r.error.empty() ? std::to_string(r.status) + " " + r.body : "transport error: " + r.error;
}

class HungWechatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::AppOptions o;
    o.timeout_ms = kTimeoutMs;
    o.erp_fixture = testsupport::Env("VX_SCRATCH") + "/hung_wechat_erp_" + std::to_string(getpid()) + ".json";
    std::ofstream(o.erp_fixture) << kErpFixture;
    app_ = std::make_unique<testsupport::TestApp>(o);
    app_->Sql("insert into vorlix_user (mobile, username, nickname, weixin_openid) values "
              "('13900000001', 'u', 'n', 'of-hung-staff')");
    token_ = app_->TokenFor(std::stoll(app_->Sql("select max(id) from vorlix_user")));
  }

  // A code of its own open id, told to the stand-in.
  std::string NewCode(const std::string& tag) const {
    std::string code = "hc-" + tag;
    app_->WechatControl(json::serialize(json::object{
        {"codes", json::object{{code, json::object{{"openid", "of-" + tag}, {"session_key", "a2V5LWhlcmU="}}}}}}));
    return code;
  }

  testsupport::HttpReply SignIn(const std::string& code) const {
    return testsupport::HttpDo("POST", app_->BaseUrl() + kLogin, json::serialize(json::object{{"code", code}}),
                               {"Content-Type: application/json"}, 10s);
  }
  testsupport::HttpReply Get(const char* path) const {
    return testsupport::HttpDo("GET", app_->BaseUrl() + path, "", {"Authorization: Bearer " + token_}, 10s);
  }

  std::unique_ptr<testsupport::TestApp> app_;
  std::string token_;
};

TEST_F(HungWechatTest, SignInsHoldOnlyTheirOwnWorkers) {
  for (const char* path : {kInfo, kOptionset}) {
    auto r = Get(path);
    ASSERT_EQ(EnvelopeCode(r), 200) << path << ": " << Describe(r);
  }
  ASSERT_EQ(EnvelopeCode(SignIn(NewCode("before"))), 200);

  std::vector<std::string> codes;
  for (int i = 0; i < kSignIns * 8; ++i) {
    codes.push_back(NewCode("stall-" + std::to_string(i)));
  }
  app_->WechatControl(kHang);

  // kSignIns sign-ins in flight all the time: each sender sends the next
  // one as soon as the last is answered.
  std::atomic<bool> stop{false};
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::map<std::string, int> kinds;  // sign-in outcomes
  std::vector<std::string> bad;
  std::vector<std::thread> senders;
  for (int t = 0; t < kSignIns; ++t) {
    senders.emplace_back([&] {
      while (!stop) {
        size_t i = next++;
        std::string code = i < codes.size() ? codes[i] : "unknown-code";
        auto start = Clock::now();
        auto r = SignIn(code);
        auto took = Clock::now() - start;
        std::string kind;
        if (r.status == 503 && r.body == "Request Timeout") {
          kind = "timeout";
        } else if (r.status == 503 && r.body.empty()) {
          kind = "breaker open";  // after so many timeouts
        } else if (r.status == 200 && EnvelopeCode(r) == 500) {
          kind = "failure envelope";
        }
        {
          std::lock_guard lk(mu);
          if (kind.empty()) {
            bad.push_back("sign-in answered " + Describe(r));
          } else {
            ++kinds[kind];
          }
          if (took > std::chrono::milliseconds(kTimeoutMs) + 1s) {
            bad.push_back("sign-in answered after " + std::to_string(took / 1ms) + " ms");
          }
        }
        if (kind == "breaker open") {
          // A client backing off from a refusal, as a real one would.
          std::this_thread::sleep_for(50ms);
        }
      }
    });
  }
  // Until the stand-in holds every sender's first sign-in.
  auto held = [&] {
    std::string log = app_->WechatRequests();
    int n = 0;
    for (size_t at = log.find("jscode2session"); at != std::string::npos; at = log.find("jscode2session", at + 1)) {
      ++n;
    }
    return n;
  };
  testsupport::WaitUntil([&] { return held() >= kSignIns + 1; }, 20s, 20ms);
  EXPECT_GE(held(), kSignIns + 1) << "sign-ins wait for a worker";

  // The routes without WeChat calls, throughout the stall.
  int lookups = 0;
  auto slowest = Clock::duration::zero();
  for (auto until = Clock::now() + kStall; Clock::now() < until;) {
    for (const char* path : {kInfo, kOptionset}) {
      auto start = Clock::now();
      auto r = Get(path);
      auto took = Clock::now() - start;
      slowest = std::max(slowest, took);
      EXPECT_EQ(EnvelopeCode(r), 200) << path << ": " << Describe(r);
      EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs / 3)) << path;
      ++lookups;
    }
  }
  stop = true;
  for (auto& t : senders) {
    t.join();
  }
  std::cout << lookups << " lookups, the slowest " << slowest / 1ms << " ms; sign-ins:";
  for (const auto& [k, n] : kinds) {
    std::cout << " " << k << " " << n;
  }
  std::cout << "\n";
  EXPECT_EQ(bad, std::vector<std::string>{});
  EXPECT_GE(kinds["timeout"] + kinds["failure envelope"], kSignIns);

  // WeChat answers again: so does sign-in, without a restart, once its
  // breaker lets requests through.
  app_->WechatControl(R"({"delay_ms": 0})");
  testsupport::HttpReply again;
  testsupport::WaitUntil(
      [&] {
        again = SignIn(NewCode("after"));
        return again.status != 503 || !again.body.empty();
      },
      20s, 50ms);
  EXPECT_EQ(EnvelopeCode(again), 200) << Describe(again);
}

}  // namespace
