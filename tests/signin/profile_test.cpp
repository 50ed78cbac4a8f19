#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/appsupport/app.h"
#include "tests/signin/helpers.h"

namespace {

using signintest::KeysOf;
using signintest::ParseJson;

// The ERP's answers by phone. The outer reply is the default for a phone that matches no entry,
// including an empty one. Roles and genders vary by entry because the role test depends on them:
// gender alternates 1, 2 in the order of its cases.
constexpr const char* kErpFixture = R"({"GetUser": {
  "reply": {"userName": "无此人", "cityName": "", "gender": 0, "erpRoleType": 0},
  "replies": [
    {"match": {"phone": "13900000001"}, "reply": {"userName": "ERP 一", "cityName": "杭州市", "gender": 1, "erpRoleType": 1}},
    {"match": {"phone": "13900000002"}, "reply": {"userName": "ERP 二", "cityName": "宁波市", "gender": 2, "erpRoleType": 0}},
    {"match": {"phone": "13900000003"}, "reply": {"userName": "ERP 三", "cityName": "温州市", "gender": 1, "erpRoleType": 3}},
    {"match": {"phone": "13900000004"}, "reply": {"userName": "ERP 四", "cityName": "嘉兴市", "gender": 2, "erpRoleType": 0}},
    {"match": {"phone": "13900000005"}, "reply": {"userName": "ERP 五", "cityName": "湖州市", "gender": 1, "erpRoleType": 0}},
    {"match": {"phone": "13900000006"}, "reply": {"userName": "ERP 六", "cityName": "绍兴市", "gender": 2, "erpRoleType": 3}}
  ]}})";

class ProfileTest : public testsupport::AppTest {
 protected:
  // The base class setup goes first because the fixture is handed to app_. The fixture then stays
  // for the whole suite, unlike the tables and WeChat state, which are reset before each test.
  static void SetUpTestSuite() {
    AppTest::SetUpTestSuite();
    app_->SetErpFixture(kErpFixture);
  }
  void SetUp() override {
    app_->ClearTables();
    app_->WechatControl(R"({"reset": true})");
  }

  // A user row whose username and gender differ from anything the ERP says.
  static std::int64_t InsertUser(const std::string& mobile, const std::string& nickname) {
    // Gender 9 and the "row-" username appear nowhere in the ERP fixture, so a profile that took
    // either from the row would fail the checks.
    app_->Sql("insert into vorlix_user (mobile, username, nickname, gender, avatar, birthday, weixin_openid) values ('" +
              mobile + "', 'row-" + nickname + "', '" + nickname + "', 9, 'https://img/" + nickname +
              ".png', 946656000, 'openid-" + nickname + "')");
    // The newest id is the row just inserted, as long as nothing else inserts users meanwhile.
    // stoll stops at the newline after the number.
    return std::stoll(app_->Sql("select max(id) from vorlix_user"));
  }
  static void InsertPartTime(std::int64_t user_id, int check_state, int del_flag) {
    app_->Sql("insert into vorlix_mkt_part_time_user (user_id, check_state, del_flag, name) values (" +
              std::to_string(user_id) + ", " + std::to_string(check_state) + ", " + std::to_string(del_flag) +
              ", 'pt')");
  }
  // Returns the client's raw output with its closing newline, so callers compare with
  // "13900000002\n".
  static std::string Mobile(std::int64_t id) {
    return app_->Sql("select mobile from vorlix_user where id = " + std::to_string(id));
  }

};


TEST_F(ProfileTest, RoleTypeAndErpFields) {
  struct PartTime {
    int check_state;
    int del_flag;
  };
  struct Case {
    std::string mobile;
    std::vector<PartTime> part_time;
    std::int64_t want_role;
    bool queries_part_time;
  };
  const std::vector<Case> cases = {
      {"13900000001", {{57, 0}}, 1, false},           // the ERP's marketers stay 1
      {"13900000002", {{57, 0}}, 2, true},            // approved part-timer
      {"13900000003", {{57, 0}}, 2, true},            // every value but 1 is raised
      {"13900000004", {{54, 0}, {58, 0}}, 0, true},   // pending and rejected do not count
      {"13900000005", {{57, 1}}, 0, true},            // a deleted approval does not count
      {"13900000006", {}, 3, true},                   // no application: the ERP's value
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.mobile);
    const std::string nick = "nick" + std::to_string(i);
    const std::int64_t id = InsertUser(c.mobile, nick);
    for (const auto& p : c.part_time) {
      InsertPartTime(id, p.check_state, p.del_flag);
    }
    // Another user's approval must not count for this one.
    InsertPartTime(id + 1000, 57, 0);

    testing::internal::CaptureStdout();
    auto r = app_->Get("/api/user/info", app_->TokenFor(id));
    const std::string out = testsupport::CapturedStdout();

    boost::json::value reply = ParseJson(r.body);
    ASSERT_EQ(reply.at("code"), 200) << r.body;
    const auto& data = reply.at("data");
    EXPECT_EQ(KeysOf(data), (std::vector<std::string>{"id", "mobile", "username", "cityname", "nickname", "gender",
                                                      "avatar", "birthday", "erpRoleType"}));
    EXPECT_EQ(data.at("erpRoleType"), c.want_role);
    EXPECT_EQ(data.at("id"), id);
    EXPECT_EQ(data.at("mobile").as_string(), c.mobile);
    EXPECT_EQ(data.at("username").as_string(), "ERP " + std::string(std::vector<std::string>{"一", "二", "三", "四", "五", "六"}[i]));
    EXPECT_EQ(data.at("gender"), i % 2 == 0 ? 1 : 2);
    EXPECT_NE(data.at("cityname"), "");
    EXPECT_EQ(data.at("nickname").as_string(), nick);
    EXPECT_EQ(data.at("avatar").as_string(), "https://img/" + nick + ".png");
    EXPECT_EQ(data.at("birthday"), 946656000);
    EXPECT_EQ(out.find("vorlix_mkt_part_time_user") != std::string::npos, c.queries_part_time) << out;
  }
}

TEST_F(ProfileTest, CallerWithoutPhoneAsksTheErpWithAnEmptyPhone) {
  const std::int64_t id = InsertUser("", "nophone");
  // The log holds calls from earlier tests too. Its length now marks where this request's lines
  // begin.
  const size_t log_before = app_->ErpLog().size();
  auto r = app_->Get("/api/user/info", app_->TokenFor(id));
  boost::json::value reply = ParseJson(r.body);
  ASSERT_EQ(reply.at("code"), 200) << r.body;
  EXPECT_EQ(reply.at("data").at("username"), "无此人");
  EXPECT_EQ(reply.at("data").at("mobile"), "");

  const std::string log = app_->ErpLog().substr(log_before);
  // Log lines are JSON objects, one per call; the first new one is the profile's lookup.
  boost::json::value call = ParseJson(log.substr(0, log.find('\n')));
  EXPECT_EQ(call.at("method"), "/transform.Transform/GetUser");
  // An empty phone is the proto3 default and is left out of the JSON, so the request shows as an
  // empty object.
  EXPECT_EQ(call.at("request"), boost::json::object{}) << log;
}

// The token is accepted, but no row has this id after the tables were cleared. The database's
// message is passed on as it is.
TEST_F(ProfileTest, UnknownCallerGetsNotFound) {
  auto r = app_->Get("/api/user/info", app_->TokenFor(987654));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"code":500,"msg":"sql: no rows in result set","data":null})");
}

// Follows one user from sign-in to binding to profile. The session key given to AddCode must be
// the one used for encryption, because the app decrypts with the key it stored at sign-in.
TEST_F(ProfileTest, BindingStoresThePhoneAndTheProfileShowsIt) {
  const std::string key = signintest::RandomSessionKey();
  signintest::AddCode(*app_, "code-bind", "openid-bind", key);
  boost::json::value signin = signintest::SignIn(*app_, "code-bind");
  ASSERT_EQ(signin.at("code"), 200) << serialize(signin);
  const std::string token(signin.at("data").at("token").as_string());
  const std::int64_t id = signin.at("data").at("userInfo").at("id").as_int64();

  // The same number twice: both succeed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // Encrypted anew on each attempt, so the second request has another IV and ciphertext but the
    // same number.
    auto enc = signintest::EncryptPhone(key, "13900000002", app_->Config().Weixin.Appid);
    boost::json::object body{{"iv", enc.iv}, {"encryptedData", enc.encrypted_data}};
    auto r = app_->PostJson("/api/user/bindMobile", serialize(body), token);
    EXPECT_EQ(r.status, 200);
    // The reply is wrapped twice: the outer data holds a second code, msg and data, and the user
    // is in the inner one.
    EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":{"code":200,"msg":"","data":{"id":)" + std::to_string(id) +
                          R"(,"mobile":"13900000002"}}})");
    EXPECT_EQ(Mobile(id), "13900000002\n");
  }

  auto info = ParseJson(app_->Get("/api/user/info", token).body);
  EXPECT_EQ(info.at("data").at("mobile"), "13900000002");
  EXPECT_EQ(info.at("data").at("username"), "ERP 二");

  // A later sign-in keeps the bound number.
  signintest::AddCode(*app_, "code-bind-2", "openid-bind", signintest::RandomSessionKey());
  // The same open id leads to the same user, although the code and session key are new. Signing in
  // must not overwrite the bound number.
  EXPECT_EQ(signintest::SignIn(*app_, "code-bind-2").at("data").at("userInfo").at("mobile"), "13900000002");
}

// Uses a caller that cannot be read, so whichever error comes back shows which check ran first.
TEST_F(ProfileTest, BindingBodyIsCheckedBeforeTheCaller) {
  // The token check passes this token, but its userId does not convert.
  const std::string bad_caller = app_->TokenWithClaims(
      R"({"exp":)" + std::to_string(signintest::Now() + 600) + R"(,"userId":1.5})");

  auto r = app_->PostJson("/api/user/bindMobile", R"({"encryptedData":"AAAA"})", bad_caller);
  EXPECT_EQ(r.body, R"({"code":500,"msg":"field iv is not set","data":null})");
  // With both fields missing, iv is the one reported, so it is checked before encryptedData.
  r = app_->PostJson("/api/user/bindMobile", "{}", bad_caller);
  EXPECT_EQ(r.body, R"({"code":500,"msg":"field iv is not set","data":null})");
  r = app_->PostJson("/api/user/bindMobile", R"({"iv":"AAAA"})", bad_caller);
  EXPECT_EQ(r.body, R"({"code":500,"msg":"field encryptedData is not set","data":null})");

  // With a complete body the caller is read, and that fails.
  r = app_->PostJson("/api/user/bindMobile", R"({"iv":"AAAA","encryptedData":"AAAA"})", bad_caller);
  boost::json::value reply = ParseJson(r.body);
  EXPECT_EQ(reply.at("code"), 500);
  // The exact text is left open; it only must not be a missing-field message, which would mean the
  // body was refused again.
  EXPECT_EQ(std::string(reply.at("msg").as_string()).find("is not set"), std::string::npos) << r.body;
}

TEST_F(ProfileTest, BindingWithoutSessionKeyFailsAndKeepsTheMobile) {
  const std::int64_t id = InsertUser("13900000009", "nokey");
  // Makes sure no session key is stored under this id, whatever Redis held before.
  testsupport::RedisCli("del cache:session:key:" + std::to_string(id));
  // The data is well formed but encrypted under a key the app was never given.
  auto enc = signintest::EncryptPhone(signintest::RandomSessionKey(), "13900000002", app_->Config().Weixin.Appid);
  boost::json::object body{{"iv", enc.iv}, {"encryptedData", enc.encrypted_data}};
  auto r = app_->PostJson("/api/user/bindMobile", serialize(body), app_->TokenFor(id));
  boost::json::value reply = ParseJson(r.body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(reply.at("code"), 500);
  EXPECT_NE(reply.at("msg"), "");
  EXPECT_TRUE(reply.at("data").is_null());
  // The row keeps its old number, so the failed request wrote nothing to it.
  EXPECT_EQ(Mobile(id), "13900000009\n");
}

// Only phone binding needs the session key: with its store (Redis) down,
// the profile and clock-in still answer, and binding fails with its reply.
TEST_F(ProfileTest, WithTheSessionKeyStoreDownOnlyBindingFails) {
  const std::int64_t id = InsertUser("13900000001", "nostore");
  const std::string token = app_->TokenFor(id);
  app_->StopRedis();
  auto info = app_->Get("/api/user/info", token);
  auto punch = app_->PostJson("/api/user/punchClock", R"({"lat":"30.27,120.15","address":"西湖区","type":1})", token);
  auto enc = signintest::EncryptPhone(signintest::RandomSessionKey(), "13900000002", app_->Config().Weixin.Appid);
  boost::json::object body{{"iv", enc.iv}, {"encryptedData", enc.encrypted_data}};
  auto bind = app_->PostJson("/api/user/bindMobile", serialize(body), token);
  app_->StartRedis();

  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(ParseJson(info.body).at("code"), 200) << info.body;
  EXPECT_EQ(ParseJson(info.body).at("data").at("username"), "ERP 一") << info.body;
  EXPECT_EQ(punch.status, 200);
  EXPECT_EQ(ParseJson(punch.body).at("code"), 200) << punch.body;
  EXPECT_EQ(app_->Sql("select count(*) from vorlix_acquirer_attendance_record where user_id = " + std::to_string(id)),
            "1\n");
  boost::json::value reply = ParseJson(bind.body);
  EXPECT_EQ(bind.status, 200);
  EXPECT_EQ(reply.at("code"), 500) << bind.body;
  EXPECT_NE(reply.at("msg"), "");
  EXPECT_EQ(Mobile(id), "13900000001\n");
}

}  // namespace
