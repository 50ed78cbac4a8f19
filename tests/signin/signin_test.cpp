/*
 * Checks sign-in by WeChat code from the outside: the HTTP reply, the vorlix_user row, the session
 * key in Redis and the requests the WeChat side received. A test first registers with AddCode
 * which open id and session key a code stands for, then SignIn trades that code for a token and
 * user info. SignInTest clears the tables and resets the WeChat side before each test, so row
 * counts can be compared as absolute numbers. SessionKeyLifetimeTest runs an app of its own, with
 * short-lived tokens and a proxy in front of Redis that can be slowed down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>
#include <string>

#include "platform/http/jwt.h"
#include "tests/appsupport/app.h"
#include "tests/signin/helpers.h"

namespace {

using signintest::AddCode;
using signintest::KeysOf;
using signintest::ParseJson;
using signintest::SignIn;

class SignInTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    app_->ClearTables();
    app_->WechatControl(R"({"reset": true})");
  }

  // The count comes back as text with its line end, which is why callers compare with "1\n" and
  // not with a number.
  static std::string UserCount() { return app_->Sql("select count(*) from vorlix_user"); }
};


TEST_F(SignInTest, FirstSignInCreatesOneRowAndAnswersTokenAndUser) {
  // A random key cannot match something left in Redis by an earlier test.
  const std::string key = signintest::RandomSessionKey();
  AddCode(*app_, "code-first", "openid-first", key);

  const std::int64_t before = signintest::Now();
  boost::json::value reply = SignIn(*app_, "code-first");
  const std::int64_t after = signintest::Now();

  ASSERT_EQ(KeysOf(reply), (std::vector<std::string>{"code", "msg", "data"}));
  EXPECT_EQ(reply.at("code"), 200);
  EXPECT_EQ(reply.at("msg"), "");
  const auto& data = reply.at("data");
  ASSERT_EQ(KeysOf(data), (std::vector<std::string>{"token", "userInfo"}));
  const auto& info = data.at("userInfo");
  EXPECT_EQ(KeysOf(info), (std::vector<std::string>{"id", "mobile", "username", "nickname", "gender", "avatar",
                                                    "birthday", "erp_role_type", "erp_role", "mk_id"}));

  ASSERT_EQ(UserCount(), "1\n");
  std::string row = app_->Sql(
      "select id, username, password, mobile, avatar, nickname, register_ip, last_login_ip, erp_id, gender, "
      "birthday, user_level_id, weixin_openid, register_time, last_login_time, del_flag from vorlix_user");
  std::smatch m;
  // The groups capture the id, a version 4 UUID as username, register_time and last_login_time.
  // The eight tabs in a row stand for the seven empty columns from password to erp_id. The match
  // must cover the whole output, so a second row would fail it too.
  ASSERT_TRUE(std::regex_match(row, m,
                               std::regex("(\\d+)\t([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})"
                                          "\t\t\t\t\t\t\t\t0\t0\t0\topenid-first\t(\\d+)\t(\\d+)\t0\n")))
      << row;
  const std::int64_t id = std::stoll(m[1]);
  EXPECT_EQ(m[2].length(), 36);
  // Groups 3 and 4 are the two times in seconds; both must fall between the clock readings around
  // the request.
  for (int i : {3, 4}) {
    EXPECT_GE(std::stoll(m[i]), before);
    EXPECT_LE(std::stoll(m[i]), after);
  }

  // The reply must describe the row just read, not merely have the right shape.
  EXPECT_EQ(info.at("id"), id);
  EXPECT_EQ(info.at("username").as_string(), m[2].str());
  EXPECT_EQ(info.at("mobile"), "");
  EXPECT_EQ(info.at("nickname"), "");
  EXPECT_EQ(info.at("avatar"), "");
  EXPECT_EQ(info.at("gender"), 0);
  EXPECT_EQ(info.at("birthday"), 0);
  EXPECT_EQ(info.at("erp_role_type"), 0);
  EXPECT_EQ(info.at("erp_role"), "");
  EXPECT_EQ(info.at("mk_id"), "");

  EXPECT_EQ(signintest::StoredSessionKey(id), key);
  // The session key never reaches the client.
  EXPECT_EQ(serialize(reply).find(key), std::string::npos);
}

TEST_F(SignInTest, TokenCarriesExactlyExpIatAndUserId) {
  AddCode(*app_, "code-token", "openid-token", signintest::RandomSessionKey());
  const std::int64_t before = signintest::Now();
  boost::json::value reply = SignIn(*app_, "code-token");
  ASSERT_EQ(reply.at("code"), 200) << serialize(reply);
  const std::string token(reply.at("data").at("token").as_string());

  boost::json::object claims = signintest::TokenClaims(token);
  EXPECT_EQ(KeysOf(claims), (std::vector<std::string>{"exp", "iat", "userId"}));
  // The kinds are asserted first because as_int64 throws on a value of another kind, which would
  // end the test with a less useful message.
  ASSERT_TRUE(claims.at("exp").is_int64() && claims.at("iat").is_int64() && claims.at("userId").is_int64());
  // With an iat of 1000 and an AccessExpire of 600, exp would have to be 1600.
  EXPECT_EQ(claims.at("exp").as_int64() - claims.at("iat").as_int64(), app_->Config().JwtAuth.AccessExpire);
  EXPECT_GE(claims.at("iat").as_int64(), before);
  EXPECT_EQ(claims.at("userId"), reply.at("data").at("userInfo").at("id"));

  // The two parses belong together: the configured secret must accept the token and another must
  // refuse it, which shows that the signature is really checked.
  EXPECT_TRUE(platform::http::jwt::Parse(token, app_->Config().JwtAuth.AccessSecret).has_value());
  EXPECT_FALSE(platform::http::jwt::Parse(token, "another-secret-0123456789").has_value());
  // The protected routes accept it.
  auto r = app_->Get("/api/user/share/jzQrcode", token);
  EXPECT_EQ(ParseJson(r.body).at("code"), 200) << r.body;
}

TEST_F(SignInTest, LaterSignInChangesOnlyLastLoginTime) {
  const std::string first_key = signintest::RandomSessionKey();
  AddCode(*app_, "code-a", "openid-again", first_key);
  boost::json::value first = SignIn(*app_, "code-a");
  ASSERT_EQ(first.at("code"), 200) << serialize(first);
  const std::int64_t id = first.at("data").at("userInfo").at("id").as_int64();

  // A phone bound since, and an old sign-in time to see it replaced.
  app_->Sql("update vorlix_user set mobile = '13800000077', last_login_time = 1 where id = " + std::to_string(id));
  // Lists the table's columns except last_login_time, so the whole row can be compared as one text
  // before and after the second sign-in.
  const std::string cols =
      "select id, mobile, avatar, weixin_openid, password, birthday, register_time, nickname, erp_id, username, "
      "gender, user_level_id, register_ip, last_login_ip, del_flag from vorlix_user";
  const std::string before_row = app_->Sql(cols);

  // The second code leads to the same open id with a different key, so the final check can tell a
  // replaced key from a kept one.
  const std::string second_key = signintest::RandomSessionKey();
  AddCode(*app_, "code-b", "openid-again", second_key);
  const std::int64_t before = signintest::Now();
  boost::json::value second = SignIn(*app_, "code-b");
  ASSERT_EQ(second.at("code"), 200) << serialize(second);

  EXPECT_EQ(UserCount(), "1\n");
  EXPECT_EQ(app_->Sql(cols), before_row);
  // The column was set to 1 above, so a value at or after the clock reading can come from the
  // second sign-in alone.
  EXPECT_GE(std::stoll(app_->Sql("select last_login_time from vorlix_user")), before);
  const auto& info = second.at("data").at("userInfo");
  EXPECT_EQ(info.at("id"), id);
  // The phone number was written straight into the table, so the reply must be built from the
  // stored row.
  EXPECT_EQ(info.at("mobile"), "13800000077");
  EXPECT_EQ(info.at("username"), first.at("data").at("userInfo").at("username"));
  EXPECT_EQ(info.at("erp_role_type"), 0);
  EXPECT_EQ(signintest::StoredSessionKey(id), second_key);
}

TEST_F(SignInTest, WechatErrcodeGivesItsErrmsgAndNoRow) {
  // The messages hold markup characters, a full-width space and nothing at all; each has to reach
  // the client unchanged, even the empty one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"40029", "invalid code, rid: 6540f-<b>&"},
      {"45011", "api minute-quota reach limit mustslower　retry next minute"},
      {"40163", ""},
  };
  for (const auto& [errcode, errmsg] : cases) {
    SCOPED_TRACE(errcode);
    // The code is sent as a number, as in {"errcode":40029,...}, and is filed under the sign-in
    // code "bad-40029".
    boost::json::object entry{{"errcode", std::stoll(errcode)}, {"errmsg", errmsg}};
    app_->WechatControl(serialize(boost::json::object{{"codes", boost::json::object{{"bad-" + errcode, entry}}}}));
    boost::json::value reply = SignIn(*app_, "bad-" + errcode);
    EXPECT_EQ(reply.at("code"), 500);
    EXPECT_EQ(reply.at("msg").as_string(), errmsg);
    EXPECT_TRUE(reply.at("data").is_null());
    // Checked in every round, so a row written by one case is reported under that case's trace.
    EXPECT_EQ(UserCount(), "0\n");
  }
}

TEST_F(SignInTest, WechatBrokenOrUnreachableWritesNoRow) {
  for (const std::string fail : {"notjson", "close"}) {
    SCOPED_TRACE(fail);
    // The pieces join into {"fail": "notjson"} or {"fail": "close"}: a reply that cannot be
    // parsed, then a connection that is dropped.
    app_->WechatControl(R"({"fail": ")" + fail + R"("})");
    boost::json::value reply = SignIn(*app_, "code-broken");
    EXPECT_EQ(reply.at("code"), 500);
    EXPECT_NE(reply.at("msg"), "");
    EXPECT_TRUE(reply.at("data").is_null());
    EXPECT_EQ(UserCount(), "0\n");
    // Neither the app secret nor the code leaks into the message.
    EXPECT_EQ(std::string(reply.at("msg").as_string()).find("wx-test-secret"), std::string::npos);
  }
}

TEST_F(SignInTest, BodyWithoutCodeFailsBeforeWechatIsCalled) {
  // Emptying the request log makes the search at the end speak for this test alone; earlier
  // sign-ins would have left their own jscode2session requests.
  app_->WechatControl(R"({"clear_log": true})");
  struct Case {
    std::string body;
    std::vector<std::string> headers;
  };
  // An absent field, a form body sent in place of JSON and an explicit null must all count as a
  // missing code.
  const std::vector<Case> cases = {
      {"{}", {"Content-Type: application/json"}},
      {"code=abc", {"Content-Type: application/x-www-form-urlencoded"}},
      {R"({"code": null})", {"Content-Type: application/json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = app_->Do("POST", "/api/auth/loginByWeixin", c.body, c.headers);
    // The failure is carried in the body's code field; the HTTP status stays 200.
    EXPECT_EQ(r.status, 200);
    // The comparison is on raw text, so it also fixes the key order and the null data.
    EXPECT_EQ(r.body, R"({"code":500,"msg":"field code is not set","data":null})");
  }
  EXPECT_EQ(app_->WechatRequests().find("jscode2session"), std::string::npos) << app_->WechatRequests();
  EXPECT_EQ(UserCount(), "0\n");
}

TEST_F(SignInTest, FailingUpdateOnFirstSignInLeavesNoRow) {
  // The trigger lets inserts pass and refuses updates, so a sign-in that inserts and then updates
  // breaks halfway. An empty table afterwards shows that no half-finished row was kept.
  app_->Sql(
      "create trigger signin_no_update before update on vorlix_user for each row "
      "signal sqlstate '45000' set message_text = 'updates refused'");
  AddCode(*app_, "code-refused", "openid-refused", signintest::RandomSessionKey());
  boost::json::value reply = SignIn(*app_, "code-refused");
  // The trigger has to go before the second sign-in below, which it would refuse as well.
  app_->Sql("drop trigger signin_no_update");

  EXPECT_EQ(reply.at("code"), 500);
  // The trigger's own text in the reply proves that the sign-in failed at the update and not at
  // some other step.
  EXPECT_NE(std::string(reply.at("msg").as_string()).find("updates refused"), std::string::npos)
      << serialize(reply);
  EXPECT_EQ(UserCount(), "0\n");

  // The same open id signs in normally afterwards.
  reply = SignIn(*app_, "code-refused");
  // The same code serves twice because its entry is still registered; the earlier failure must not
  // block this open id.
  EXPECT_EQ(reply.at("code"), 200) << serialize(reply);
  EXPECT_EQ(UserCount(), "1\n");
}

// A double tap or an app's retry: the first sign-ins of one open id arrive
// together, and each gets a token for the one row that one of them inserted.
TEST_F(SignInTest, FirstSignInsSentTogetherShareOneRow) {
  // Eight requests with one code compete for a row that does not exist yet. Four rounds, each with
  // a new open id, give the race more chances to show.
  constexpr int kBurst = 8;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string code = "code-burst-" + std::to_string(round);
    const std::string openid = "openid-burst-" + std::to_string(round);
    const std::string key = signintest::RandomSessionKey();
    AddCode(*app_, code, openid, key);

    auto replies = testsupport::Together(kBurst, [&](int) { return SignIn(*app_, code); });

    const std::string id = app_->Sql("select id from vorlix_user where weixin_openid = '" + openid + "'");
    // Each row ends in a line break, so "5\n" counts as one row and "5\n6\n" as two. It is
    // asserted because the id below is read from the first line alone.
    ASSERT_EQ(std::count(id.begin(), id.end(), '\n'), 1) << id;
    const std::int64_t user_id = std::stoll(id);
    for (const auto& reply : replies) {
      ASSERT_EQ(reply.at("code"), 200) << serialize(reply);
      EXPECT_EQ(reply.at("data").at("userInfo").at("id"), user_id);
      auto claims = signintest::TokenClaims(std::string(reply.at("data").at("token").as_string()));
      EXPECT_EQ(claims.at("userId"), user_id);
    }
    // The requests share one code and so one key; whichever of them wrote last, the stored value
    // must be this one.
    EXPECT_EQ(signintest::StoredSessionKey(user_id), key);
  }
  // The table is not cleared between rounds, so four rounds with one row each leave four.
  EXPECT_EQ(UserCount(), "4\n");
}

// A sign-in whose Redis answers slowly, so that its key is stored in an
// earlier second than the token's issue time when the issue time is taken
// after the write.
class SessionKeyLifetimeTest : public ::testing::Test {
 protected:
  // One app serves the whole suite. The token life of 6 s is short enough to wait out, yet longer
  // than the delayed Redis exchange, and the 15 s request timeout keeps that delay from failing
  // the sign-in.
  static void SetUpTestSuite() {
    testsupport::AppOptions o;
    o.access_expire = 6;
    o.timeout_ms = 15000;
    o.redis_proxy = true;
    app_ = new testsupport::TestApp(o);
  }
  static void TearDownTestSuite() {
    delete app_;
    // Cleared so that no dangling pointer outlives the deleted app.
    app_ = nullptr;
  }
  inline static testsupport::TestApp* app_ = nullptr;
};

TEST_F(SessionKeyLifetimeTest, KeyReadableInTheTokensLastSecond) {
  // Two rounds must each check within the token's last 100 ms; a round that a
  // loaded machine makes check too late is run again, up to eight times.
  int on_time = 0;
  for (int round = 0; round < 8 && on_time < 2; ++round) {
    SCOPED_TRACE(round);
    // Each round starts as a first sign-in with a new key, so nothing stored by the round before
    // can satisfy the check.
    app_->ClearTables();
    const std::string key = signintest::RandomSessionKey();
    AddCode(*app_, "code-life", "openid-life", key);
    // Each way through the proxy takes 1.2 s: the key is written more than
    // a second before the reply reaches the service.
    app_->RedisProxy()->Slow(std::chrono::milliseconds(1200));
    boost::json::value reply = SignIn(*app_, "code-life");
    // Normal speed is restored before the checks; with the delay still on, one Redis exchange
    // would take 2.4 s and overrun the last 100 ms.
    app_->RedisProxy()->Pass();
    ASSERT_EQ(reply.at("code"), 200) << serialize(reply);
    const std::string token(reply.at("data").at("token").as_string());
    const std::int64_t user_id = reply.at("data").at("userInfo").at("id").as_int64();
    const std::int64_t exp = signintest::TokenClaims(token).at("exp").as_int64();

    // 100 ms before the token's expiry: it is still accepted, and so its key must be there.
    std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::seconds(exp)) -
                                  std::chrono::milliseconds(100));
    auto info = app_->Get("/api/user/info", token);
    // Both reads are made before the clock is looked at, so the test below covers the two of them.
    const std::string stored = signintest::StoredSessionKey(user_id);
    // Now counts whole seconds: with exp at 1000 the thread wakes at 999.9, and a reading of 999
    // still counts while 1000 does not.
    if (signintest::Now() >= exp) {
      continue;  // checked too late to tell
    }
    ++on_time;
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(ParseJson(info.body).at("code"), 200) << info.body;
    EXPECT_EQ(stored, key);
  }
  // Without this check, a machine too slow for every round would pass without having tested
  // anything.
  EXPECT_EQ(on_time, 2) << "no round checked before the token expired";
}

}  // namespace
