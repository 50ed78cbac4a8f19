/*
 * Posts leads to the public form route and the enrolment route of a running app, then reads the
 * lead table back to see what was stored. The form needs an approved part-time row for its
 * recruiter and refuses a phone already seen today; enrolment takes its recruiter from a cached
 * scene and refuses a recruiter and phone pair seen on any day. Refusals by these rules are HTTP
 * 200 with code 500 in the JSON envelope, while a body that cannot be bound gets a plain-text 400.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "internal/utils/utils.h"
#include "internal/utils/wechat.h"
#include "model/errors.h"
#include "tests/appsupport/app.h"
#include "tests/leads/helpers.h"
#include "tests/support/wait.h"

namespace {

using leadtest::AddPartTime;
using leadtest::Json;
using leadtest::LocalDaysAgo;
using leadtest::LocalToday;
using leadtest::One;
using testsupport::TestApp;

constexpr const char* kAdd = "/api/v1/acquirer_student/add";
// Success here is envelope code 0, whereas the form route above answers 200.
constexpr const char* kEnroll = "/api/acquirer/enroll";
constexpr const char* kSubmittedToday = "你今天已提交过信息，感谢你的填写";
constexpr const char* kInvalidQr = "无效二维码";
constexpr const char* kAlreadyEnrolled = "已录入成功, 请勿重复操作";

class LeadCapture : public testsupport::AppTest {
 protected:
  // A public-form body for the recruiter and phone; extra is spliced in
  // (e.g. R"(,"network_id":7)").
  static std::string FormBody(std::int64_t recruiter, const std::string& phone, const std::string& extra = "") {
    // Nothing is escaped, and extra follows the user_id number directly, so it has to start with
    // its own comma.
    return R"({"name":"小明","age_group":3,"stu_link_person":"王女士","stu_phone":")" + phone +
           R"(","sch_id":101,"address":"西湖区文三路 1 号","user_id":)" + std::to_string(recruiter) + extra + "}";
  }
  // Enrolment requires the name, contact name, school and location but stores none of them, so
  // fixed values do.
  static std::string EnrollBody(const std::string& scene, const std::string& phone) {
    return R"({"scene":")" + scene + R"(","name":"n","contactName":"c","contactPhone":")" + phone +
           R"(","schId":101,"location":"loc"})";
  }
  // A scene of the user's personal code, stored as the QR route stores it.
  static std::string Scene(std::int64_t user_id, std::int64_t timestamp = 0) {
    // A timestamp of 0 means now. A test that needs two scenes for one user passes explicit
    // timestamps, so the two differ whatever the clock reads.
    auto [scene, err] = app_->Svc().Wechat->GenUserQrId(
        utils::QrcodeJzPrefix, user_id,
        utils::QrSceneParams{user_id, timestamp == 0 ? utils::GetTimestamp() : timestamp, "JzQrCode"});
    // ASSERT would need a function returning void, so a failure here is recorded and the caller
    // goes on with whatever scene came back.
    EXPECT_FALSE(err) << err.message();
    return scene;
  }
  // The condition goes into the SQL verbatim and the count comes back as text; "1" as the
  // condition counts the whole table.
  static std::string Count(const std::string& where) {
    return One(*app_, "SELECT count(*) FROM vorlix_acquirer_student WHERE " + where);
  }
  static void ExpectRefused(const testsupport::HttpReply& r, const std::string& msg) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"code":500,"msg":")" + msg + R"(","data":null})");
  }

};

TEST_F(LeadCapture, PublicFormStoresTheWholeLeadWithNetworkAndActivityDefaults) {
  AddPartTime(*app_, 42, 57, "mk-42");
  struct Case {
    std::string extra;
    std::string want_network;
    std::string want_active;
  };
  const Case cases[] = {
      {"", "1058", "NULL"},
      {R"(,"network_id":0,"active_id":0)", "1058", "NULL"},
      {R"(,"network_id":7)", "7", "NULL"},
      {R"(,"active_id":12)", "1058", "12"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own phone, since a second lead for the same phone on one day is refused.
    const std::string phone = "1390000000" + std::to_string(n++);
    auto r = app_->PostJson(kAdd, FormBody(42, phone, c.extra));
    ASSERT_EQ(r.status, 200) << c.extra;
    EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})") << c.extra;
    // mk_id comes from the recruiter's part-time row. check_state is 54 for the new lead although
    // the recruiter's own row has 57. A network of 0 or none becomes 1058, and an active_id of 0
    // or none becomes NULL.
    EXPECT_EQ(app_->Sql("SELECT stu_link_person, stu_phone, mk_id, user_id, address, check_state, stu_name, age_group, "
                        "sch_id, del_flag, network_detail_id, active_id, check_time, check_by, part_time_user_id, "
                        "DATE_FORMAT(create_time, '%Y-%m-%d') FROM vorlix_acquirer_student WHERE stu_phone = '" +
                        phone + "'"),
              "王女士\t" + phone + "\tmk-42\t42\t西湖区文三路 1 号\t54\t小明\t3\t101\t0\t" + c.want_network + "\t" +
                  c.want_active + "\tNULL\tNULL\tNULL\t" + LocalToday().substr(0, 10) + "\n")
        << c.extra;
  }
}

TEST_F(LeadCapture, PublicFormRefusesAPhoneSeenTheSameDay) {
  AddPartTime(*app_, 42, 57, "mk-42");
  // Recruiter 43 is approved as well, so its refusal below comes from the phone and not from the
  // QR check.
  AddPartTime(*app_, 43, 57, "mk-43");

  // Same recruiter, then another recruiter: one lead per phone and day.
  ASSERT_EQ(Json(app_->PostJson(kAdd, FormBody(42, "13900000001"))).at("code"), 200);
  ExpectRefused(app_->PostJson(kAdd, FormBody(42, "13900000001")), kSubmittedToday);
  ExpectRefused(app_->PostJson(kAdd, FormBody(43, "13900000001")), kSubmittedToday);
  EXPECT_EQ(Count("stu_phone = '13900000001'"), "1");

  // A deleted lead of today still counts.
  app_->Sql("INSERT INTO vorlix_acquirer_student (stu_phone, user_id, create_time, del_flag) VALUES "
            "('13900000002', 99, '" + LocalToday("00:00:01") + "', 1)");
  // The row belongs to user 99 and dates from one second after midnight, so neither owner nor hour
  // excuses it.
  ExpectRefused(app_->PostJson(kAdd, FormBody(42, "13900000002")), kSubmittedToday);

  // An enrolment earlier today, for any recruiter, counts too.
  auto enrolled = app_->PostJson(kEnroll, EnrollBody(Scene(77), "13900000003"), app_->TokenFor(77));
  // Stops the test if enrolment failed, since without its row the next post would be a first lead
  // and not a repeat.
  ASSERT_EQ(enrolled.body, R"({"code":0,"msg":"","data":null})");
  ExpectRefused(app_->PostJson(kAdd, FormBody(42, "13900000003")), kSubmittedToday);

  // Yesterday's lead (until its last second) does not.
  app_->Sql("INSERT INTO vorlix_acquirer_student (stu_phone, user_id, create_time) VALUES "
            "('13900000004', 42, '" + LocalDaysAgo(1, "23:59:59") + "')");
  EXPECT_EQ(Json(app_->PostJson(kAdd, FormBody(42, "13900000004"))).at("code"), 200);
  EXPECT_EQ(Count("stu_phone = '13900000004'"), "2");
}

TEST_F(LeadCapture, PublicFormNeedsAnApprovedLiveApplication) {
  struct Case {
    const char* name;
    std::int64_t state;  // 0: no application at all
    std::int64_t del_flag;
  };
  const Case cases[] = {
      {"pending", 54, 0},
      {"rejected", 58, 0},
      {"approved but deleted", 57, 1},
      {"no application", 0, 0},
  };
  for (const auto& c : cases) {
    // Starts each case from empty tables, or the row of an earlier case would still be there for
    // user 42.
    app_->ClearTables();
    if (c.state != 0) {
      AddPartTime(*app_, 42, c.state, "mk-42", c.del_flag);
    }
    // Another user's approval does not lend itself.
    AddPartTime(*app_, 43, 57, "mk-43");
    ExpectRefused(app_->PostJson(kAdd, FormBody(42, "13900000001")), kInvalidQr);
    EXPECT_EQ(Count("1"), "0") << c.name;
  }
}

TEST_F(LeadCapture, RecruiterWithoutMarketingIdGivesLeadsWithoutOne) {
  // The shipped table never holds NULL here; a deployment's table may.
  app_->Sql("ALTER TABLE vorlix_mkt_part_time_user MODIFY mk_id VARCHAR(64) NULL DEFAULT NULL");
  // Written as SQL because AddPartTime takes mk_id as a string and so cannot give NULL.
  app_->Sql("INSERT INTO vorlix_mkt_part_time_user (user_id, del_flag, check_state, mk_id) VALUES (42, 0, 57, NULL)");
  auto r = app_->PostJson(kAdd, FormBody(42, "13900000001"));
  // The column is restored before the checks, so later tests do not meet the altered table. The
  // NULLs go first, as NOT NULL does not admit them.
  app_->Sql("UPDATE vorlix_mkt_part_time_user SET mk_id = '' WHERE mk_id IS NULL; "
            "ALTER TABLE vorlix_mkt_part_time_user MODIFY mk_id VARCHAR(64) NOT NULL DEFAULT ''");
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})");
  EXPECT_EQ(One(*app_, "SELECT mk_id FROM vorlix_acquirer_student WHERE stu_phone = '13900000001'"), "NULL");
}

TEST_F(LeadCapture, PublicFormBindingFailuresArePlainText400) {
  AddPartTime(*app_, 42, 57);
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"", "field name is not set\n"},
      {R"({"name":"a","age_group":1,"stu_link_person":"b","sch_id":1,"address":"c","user_id":42})",
       "field stu_phone is not set\n"},
      {R"({"name":"a","age_group":"old","stu_link_person":"b","stu_phone":"1","sch_id":1,"address":"c","user_id":42})",
       "error: type mismatch for field age_group\n"},
  };
  for (const auto& c : cases) {
    auto r = app_->PostJson(kAdd, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8") << c.body;
    EXPECT_EQ(r.body, c.want);
  }
  auto not_json = app_->PostJson(kAdd, "{name");
  EXPECT_EQ(not_json.status, 400);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(not_json.body.rfind("string: `", 0), 0u) << not_json.body;
  EXPECT_EQ(Count("1"), "0");
}

TEST_F(LeadCapture, EnrolmentStoresOnlyRecruiterAndPhoneForTheScenesUser) {
  // The token names user 7; the scene belongs to user 42.
  auto r = app_->PostJson(kEnroll, EnrollBody(Scene(42), "13900000001"), app_->TokenFor(7));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"code":0,"msg":"","data":null})");
  // There is no WHERE clause, so the text also proves that exactly one row exists. id > 0 shows
  // that a key was assigned without fixing its value. Unlike in a form lead, check_state stays
  // NULL.
  EXPECT_EQ(app_->Sql("SELECT user_id, stu_phone, check_state, age_group, del_flag, stu_link_person, check_time, "
                      "check_by, mk_id, address, part_time_user_id, stu_name, sch_id, network_detail_id, active_id, "
                      "DATE_FORMAT(create_time, '%Y-%m-%d'), id > 0 FROM vorlix_acquirer_student"),
            "42\t13900000001\tNULL\t0\t0\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\t" +
                LocalToday().substr(0, 10) + "\t1\n");
}

TEST_F(LeadCapture, EnrolmentRefusesARecruiterAndPhoneSeenOnAnyDay) {
  const std::string token = app_->TokenFor(7);
  // The two scenes carry different timestamps, so the refusal after this rests on recruiter and
  // phone, not on a scene used twice.
  ASSERT_EQ(Json(app_->PostJson(kEnroll, EnrollBody(Scene(42, 1700000000), "13900000001"), token)).at("code"), 0);
  // Moved to an earlier day and deleted: still a duplicate for user 42.
  app_->Sql("UPDATE vorlix_acquirer_student SET create_time = '" + LocalDaysAgo(3) + "', del_flag = 1");
  ExpectRefused(app_->PostJson(kEnroll, EnrollBody(Scene(42, 1700000100), "13900000001"), token), kAlreadyEnrolled);
  EXPECT_EQ(Count("user_id = 42"), "1");

  // The same phone for another recruiter is a new lead, also after a
  // public-form lead of a third recruiter.
  AddPartTime(*app_, 44, 57);
  ASSERT_EQ(Json(app_->PostJson(kAdd, FormBody(44, "13900000002"))).at("code"), 200);
  EXPECT_EQ(Json(app_->PostJson(kEnroll, EnrollBody(Scene(43), "13900000002"), token)).at("code"), 0);
  // This phone is held by user 42's row and the one before by user 44's; neither blocks user 43,
  // who ends with two leads.
  EXPECT_EQ(Json(app_->PostJson(kEnroll, EnrollBody(Scene(43), "13900000001"), token)).at("code"), 0);
  EXPECT_EQ(Count("user_id = 43"), "2");
}

TEST_F(LeadCapture, EnrolmentWithAMissingExpiredOrBrokenScene) {
  const std::string token = app_->TokenFor(7);
  // A scene that was never stored gives the same reply as one that has expired.
  ExpectRefused(app_->PostJson(kEnroll, EnrollBody("u42-123", "13900000001"), token), "rds: no rows in result set");

  // A scene whose entry expires.
  const std::string key = utils::SceneKey(utils::QrcodeJzPrefix, "u42-1");
  ASSERT_FALSE(app_->Svc().RdCli->SetWithExpire(key, std::string(R"({"timestamp":1,"type":"JzQrCode","userId":42})"),
                                               std::chrono::seconds(1)));
  std::string stored;
  // Polls until the cache reports the entry gone, for at most five seconds against a one-second
  // expiry; posting earlier could still find the scene.
  testsupport::WaitUntil([&] { return app_->Svc().RdCli->GetCache(key, stored) == model::ErrRdsNotFound; },
                         std::chrono::seconds(5), std::chrono::milliseconds(50));
  ExpectRefused(app_->PostJson(kEnroll, EnrollBody("u42-1", "13900000001"), token), "rds: no rows in result set");

  // A record that does not decode into the scene fields.
  ASSERT_FALSE(app_->Svc().RdCli->SetWithExpire(utils::SceneKey(utils::QrcodeJzPrefix, "u42-2"),
                                               std::string(R"({"timestamp":"soon","type":"JzQrCode","userId":42})"),
                                               std::chrono::seconds(60)));
  // The timestamp is text where a number belongs. The wording of the message is not pinned, only
  // that there is one.
  auto broken = Json(app_->PostJson(kEnroll, EnrollBody("u42-2", "13900000001"), token));
  EXPECT_EQ(broken.at("code"), 500);
  EXPECT_NE(broken.at("msg").as_string(), "");
  EXPECT_TRUE(broken.at("data").is_null());
  EXPECT_EQ(Count("1"), "0");
}

TEST_F(LeadCapture, EnrolmentReadsTheCallerBeforeBinding) {
  const std::string full = EnrollBody(Scene(42), "13900000001");
  // Claims that pass the token check but name no usable user: envelope 500,
  // whatever the body.
  for (const std::string& body : {std::string(), full}) {
    // An empty body alone would give the plain-text 400 seen below, so the envelope here proves
    // that the caller is read first.
    auto r = app_->PostJson(kEnroll, body, app_->TokenWithClaims(R"({"userId":"abc"})"));
    EXPECT_EQ(r.status, 200);
    auto v = Json(r);
    EXPECT_EQ(v.at("code"), 500);
    EXPECT_NE(v.at("msg").as_string(), "");
  }
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"", "field scene is not set\n"},
      // location is never used, yet required.
      {R"({"scene":"s","name":"n","contactName":"c","contactPhone":"1","schId":1})", "field location is not set\n"},
      {R"({"scene":"s","name":"n","contactName":"c","contactPhone":"1","schId":"x","location":"l"})",
       "error: type mismatch for field schId\n"},
  };
  for (const auto& c : cases) {
    auto r = app_->PostJson(kEnroll, c.body, app_->TokenFor(7));
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.want);
  }
  EXPECT_EQ(Count("1"), "0");
}

}  // namespace
