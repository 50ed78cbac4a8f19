/*
 * Checks how the service context turns a bearer token into caller data, first by calling GetClaims
 * and GetUserIdByJwt directly, then over HTTP through the mounted routes. The SvcTest cases work
 * on the fixture's app_, which both signs the tokens and answers the requests; one case starts a
 * second app on the same Redis to show that session keys are shared. Two StartUp cases skip the
 * fixture and hand NewServiceContext a config of their own, so that they can choose which backends
 * are out of reach.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "internal/handler/mount.h"
#include "platform/http/jwt.h"
#include "tests/appsupport/app.h"

namespace {

using testsupport::TestApp;

using SvcTest = testsupport::AppTest;

// A request whose route reads the caller through both operations.
platform::http::Request RequestWithToken(const std::string& token) {
  platform::http::Request r;
  r.method = "GET";
  r.path = "/";
  r.headers.Add("Authorization", "Bearer " + token);
  return r;
}

// An absent or boolean userId gives id 0 without an error, while a number or text that does not
// fit an int64 is an error: 1.5, "abc" and 99999999999999999999, which lies above
// 9223372036854775807. A result of 0 therefore means "no usable claim", not failure.
TEST_F(SvcTest, GetClaimsConvertsTheUserIdClaim) {
  struct Case {
    std::string claims;
    std::int64_t want_id;
    bool want_error;
  };
  const Case cases[] = {
      {R"({"userId":42})", 42, false},
      {R"({"userId":"42"})", 42, false},
      {R"({"other":1})", 0, false},
      {R"({"userId":true})", 0, false},
      {R"({"userId":1.5})", 0, true},
      {R"({"userId":"abc"})", 0, true},
      {R"({"userId":99999999999999999999})", 0, true},
  };
  for (const auto& c : cases) {
    auto r = RequestWithToken(app_->TokenWithClaims(c.claims));
    auto got = app_->Svc().GetClaims(r);
    EXPECT_EQ(!got.has_value(), c.want_error) << c.claims;
    if (got) {
      EXPECT_EQ(got->UserId, c.want_id) << c.claims;
      // Nothing in this test stores a session key for these ids, and GetClaims still succeeds,
      // with an empty SessionKey.
      EXPECT_EQ(got->SessionKey, "") << c.claims;
    }
  }
  platform::http::Request none;
  auto missing = app_->Svc().GetClaims(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no token present in request");
}

// The conversion differs from GetClaims: 1.5 and 1e3 give 0 instead of an error, and a number out
// of range is clamped to the nearest int64 limit.
TEST_F(SvcTest, GetUserIdByJwtReadsTheContextNumber) {
  using Kind = platform::ContextValue::Kind;
  struct Case {
    Kind kind;
    std::string text;
    std::int64_t want;
  };
  const Case cases[] = {
      {Kind::kNumber, "42", 42},
      {Kind::kNumber, "1.5", 0},
      {Kind::kNumber, "1e3", 0},
      {Kind::kNumber, "99999999999999999999", std::numeric_limits<std::int64_t>::max()},
      {Kind::kNumber, "-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    platform::Context ctx;
    ctx.values["userId"] = platform::ContextValue{c.kind, c.text};
    EXPECT_EQ(app_->Svc().GetUserIdByJwt(ctx), c.want) << c.text;
  }
  platform::Context text;
  // The kind decides, not the digits: "42" as text throws here, although GetClaims accepts a
  // quoted "42" in the token. An absent value throws as well.
  text.values["userId"] = platform::ContextValue{Kind::kText, "42"};
  EXPECT_THROW(app_->Svc().GetUserIdByJwt(text), svc::CallerUnknown);
  EXPECT_THROW(app_->Svc().GetUserIdByJwt(platform::Context{}), svc::CallerUnknown);
}

TEST_F(SvcTest, SessionKeysAreSharedThroughRedisAndExpireWithTheToken) {
  ASSERT_FALSE(app_->Svc().SetSessionKey(7001, "c2Vzc2lvbi1rZXk="));
  // A second instance over the same Redis sees the key.
  testsupport::AppOptions shared;
  shared.redis_addr = app_->RedisAddr();
  TestApp other(shared);
  auto r = RequestWithToken(other.TokenFor(7001));
  auto got = other.Svc().GetClaims(r);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->UserId, 7001);
  EXPECT_EQ(got->SessionKey, "c2Vzc2lvbi1rZXk=");
  // TTL counts whole seconds, so the bounds accept 3501 to 3600 and leave time for a slow run.
  // Redis answers -1 for a key without expiry and -2 for no key, and both fail the lower bound.
  std::string ttl = testsupport::RedisCli("TTL cache:session:key:7001");
  EXPECT_GT(std::stoi(ttl), 3500);
  EXPECT_LE(std::stoi(ttl), 3600);
}

// A refused token still gets HTTP status 200; clients have to read the 401 from the code field of
// the body.
TEST_F(SvcTest, ProtectedRoutesCheckTheToken) {
  auto no_token = app_->Get("/api/user/info");
  EXPECT_EQ(no_token.status, 200);
  EXPECT_EQ(no_token.body, R"({"code":401,"msg":"no token present in request","data":null})");
  // The refusal carries no CORS header.
  EXPECT_EQ(no_token.HeaderCount("access-control-allow-origin"), 0u);

  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Signed by the app itself, issued 100 seconds ago and expired for 10, so that expiry is the
  // only reason to refuse it.
  auto expired = app_->Get("/api/user/info", app_->TokenWithClaims("{\"exp\":" + std::to_string(now - 10) +
                                                                    ",\"iat\":" + std::to_string(now - 100) +
                                                                    ",\"userId\":1}"));
  EXPECT_EQ(expired.body, R"({"code":401,"msg":"Token is expired","data":null})");

  testsupport::AppOptions other_key;
  other_key.access_secret = "another-secret-of-enough-length";
  // No app runs with this second secret; it only signs. The token has no exp claim, which leaves
  // the signature as the sole fault.
  std::string foreign = platform::http::jwt::Sign(R"({"userId":1})", other_key.access_secret);
  auto bad = app_->Get("/api/user/info", foreign);
  EXPECT_EQ(bad.body, R"({"code":401,"msg":"signature is invalid","data":null})");
}

// MySQL and Redis are out of reach here too, yet the error names the rpc dial: that backend is the
// one start-up insists on.
TEST(StartUp, UnreachableErpEndsWithinTheDialTime) {
  config::Config c;
  c.DataSource = "u:p@tcp(127.0.0.1:1)/db";
  c.Transform.Endpoints = {"127.0.0.1:" + std::to_string(testsupport::FreePort())};
  config::CacheNodeConf node;
  node.Host = "127.0.0.1:1";
  c.Cache = {node};
  auto start = std::chrono::steady_clock::now();
  auto ctx = svc::NewServiceContext(c);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(ctx);
  EXPECT_NE(ctx.error().message().find("rpc dial: "), std::string::npos) << ctx.error().message();
  EXPECT_NE(ctx.error().message().find("make sure rpc service"), std::string::npos);
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(StartUp, UnreachableMysqlAndRedisDoNotStopStartUp) {
  // Declared before ctx and so destroyed after it: the child process stays up until the service
  // context is gone, also when an assertion ends the test early.
  testsupport::Process erp;
  int port = testsupport::FreePort();
  erp = testsupport::Process({testsupport::BuildPath("tools/erp-standin/erp-standin"), "--listen",
                              "127.0.0.1:" + std::to_string(port), "--fixture",
                              testsupport::RepoRoot() + "/tools/erp-standin/fixture.json", "--log", "/dev/null"});
  // Without this wait the dial could come before the child listens, and start-up would fail for
  // the wrong reason.
  ASSERT_TRUE(testsupport::WaitForPort(port));
  config::Config c;
  c.DataSource = "u:p@tcp(127.0.0.1:1)/db?timeout=1s";
  c.Transform.Endpoints = {"127.0.0.1:" + std::to_string(port)};
  config::CacheNodeConf node;
  node.Host = "127.0.0.1:1";
  c.Cache = {node};
  c.JwtAuth.AccessSecret = "0123456789";
  auto ctx = svc::NewServiceContext(c);
  ASSERT_TRUE(ctx) << ctx.error().message();
  // The first statement reports the connection failure.
  auto r = (*ctx)->SqlConn.Exec("select 1");
  EXPECT_FALSE(r);
}

}  // namespace

namespace {

// The route table: nineteen routes behind the token check, three open.
TEST_F(SvcTest, RouteTableGroupsTheTokenCheck) {
  const std::pair<const char*, const char*> protected_routes[] = {
      {"GET", "/api/user/share/jzQrcode"},
      {"POST", "/api/user/bindMobile"},
      {"GET", "/api/user/info"},
      {"POST", "/api/user/punchClock"},
      {"GET", "/api/user/punchClock/page"},
      {"GET", "/api/user/punchClock/get_to_day"},
      {"POST", "/api/v1/part_time_user/add"},
      {"POST", "/api/v1/part_time_user/update"},
      {"GET", "/api/v1/part_time_user/get"},
      {"POST", "/api/acquirer/enroll"},
      {"GET", "/api/v1/acquirer_student/page"},
      {"GET", "/api/v1/acquirer_student/total"},
      {"POST", "/api/v1/acquirer_mkt_qr/update"},
      {"POST", "/api/v1/acquirer_mkt_qr/get"},
      {"GET", "/api/v1/base_organ/get_erp_city_tree"},
      {"GET", "/api/v1/sys_optionset/get_erp_optionset"},
      {"GET", "/api/v1/mkt_network_detail/get_erp_mkt_network_detail"},
      {"GET", "/api/v1/base_organ_school/get_erp_sch_perm"},
      {"GET", "/api/v1/mkt_active/get_erp_mkt_active"},
  };
  for (const auto& [method, path] : protected_routes) {
    // The requests carry no parameters or body, so the 401 shows that the token check answers
    // before the handler looks at its input. It also shows that the route exists, since a wrong
    // method would give 405.
    auto r = app_->Do(method, path, "", {});
    EXPECT_EQ(r.status, 200) << method << " " << path;
    EXPECT_EQ(r.body, R"({"code":401,"msg":"no token present in request","data":null})") << method << " " << path;
  }
  // The open ones answer without a token (their own replies, never 401 or 405).
  auto hello = app_->Get("/api/hello");
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "");
  auto login = app_->PostJson("/api/auth/loginByWeixin", "{}");
  EXPECT_EQ(login.status, 200);
  // The request got as far as the field check of the login handler, which reports its failure
  // inside a 200 reply; the add route below uses a real 400.
  EXPECT_EQ(login.body, R"({"code":500,"msg":"field code is not set","data":null})");
  auto add = app_->PostJson("/api/v1/acquirer_student/add", "{}");
  EXPECT_EQ(add.status, 400);
  // The other method of a route's path is 405, not a token failure.
  EXPECT_EQ(app_->Do("GET", "/api/v1/acquirer_mkt_qr/get", "", {}).status, 405);
}

// The length is checked when the option is made, before any request: seven bytes are refused and
// eight are enough.
TEST(StartUp, TokenCheckNeedsEightByteSecret) {
  auto opt = platform::http::WithJwt("1234567");
  ASSERT_FALSE(opt);
  EXPECT_EQ(opt.error().message(), "secret's length can't be less than 8");
  EXPECT_TRUE(platform::http::WithJwt("12345678"));
}

}  // namespace
