#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/datetime.h"
#include "tests/appsupport/app.h"

namespace {

namespace json = boost::json;
using testsupport::TestApp;

// The helpers are static and reach the application through app_, so they work on whatever the
// current test has set up and keep no state of their own.
class LookupsTest : public testsupport::AppTest {
 protected:
  // Parses a reply into its code, msg and data object. A status other than 200 is recorded as a
  // failure but does not stop the parse, so a body that is not a JSON object then throws and ends
  // the test. Replies expected to have another status are checked directly instead.
  static json::object Envelope(const testsupport::HttpReply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    json::value v = json::parse(r.body);
    return v.as_object();
  }
  // The requests of one ERP method received so far, oldest first.
  static std::vector<json::object> ErpRequests(const std::string& method) {
    // The log holds one JSON object per line, and the whole of it is read again on each call.
    // Callers can therefore compare sizes from two calls, and back() is the latest request.
    std::vector<json::object> out;
    std::istringstream in(app_->ErpLog());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) {
        continue;
      }
      auto v = json::parse(line).as_object();
      // The full method path is compared, so a method whose name merely begins with the same text
      // is not counted.
      if (v["method"].as_string() == "/transform.Transform/" + method) {
        // A logged call without a request object still adds an empty entry, which keeps the counts
        // right.
        out.push_back(v["request"].is_object() ? v["request"].as_object() : json::object{});
      }
    }
    return out;
  }
  // A missing key reads as an empty string, so a field left out and a field sent empty compare
  // equal. A value that is present must be a string, or as_string throws.
  static std::string Field(const json::object& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? "" : std::string(it->value().as_string());
  }
  // Strips line ends from the end of the output so that results compare with plain literals. Tabs
  // stay, so an empty last column is still visible, as do the line breaks between rows.
  static std::string Q(const std::string& sql) {
    std::string s = app_->Sql(sql);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
      s.pop_back();
    }
    return s;
  }
};

constexpr char kSchPerm[] = "/api/v1/base_organ_school/get_erp_sch_perm";
constexpr char kQrGet[] = "/api/v1/acquirer_mkt_qr/get";
constexpr char kQrUpdate[] = "/api/v1/acquirer_mkt_qr/update";

// Role items must equal an acquiring role exactly; the id answered is the
// reply's, which the school lookup then asks about.
TEST_F(LookupsTest, RoleScanDecidesSchoolLookup) {
  // The ERP is asked about this mobile, which the loop checks in the logged role request.
  app_->Sql("insert into vorlix_user (id, mobile, weixin_openid, username) values (1, '13800000001', 'o1', 'n1')");
  struct Case {
    std::string user_id;
    std::string role;
    bool allowed;
  };
  // The role text is split at commas and each item is compared whole: case, spaces and longer
  // words all matter. "LAMKM ,X" gives "LAMKM " with a trailing space and is refused, and "LAM,KM"
  // is not joined into a match. The last case has a valid role but an empty user_id, which is
  // refused as well.
  const std::vector<Case> cases = {
      {"erp9", "LAMK,OTHER", true},
      {"erp9", "A,B,LAMKM", true},
      {"erp9", "A,student/readingStudent,B", true},
      {"erp9", "student/readingStudent", true},
      {"erp9", "lamk", false},
      {"erp9", "Student/readingStudent", false},
      {"erp9", " LAMK", false},
      {"erp9", "LAMKM ,X", false},
      {"erp9", "LAMKX", false},
      {"erp9", "LAM,KM", false},
      {"erp9", "", false},
      {"", "LAMK", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("user_id=" + c.user_id + " role=[" + c.role + "]");
    // The user row inserted above carries no "erp9", so finding that id in the school request
    // proves it was taken from the role reply.
    json::object fixture = {
        {"GetErpRole", {{"reply", {{"user_id", c.user_id}, {"role", c.role}}}}},
        {"GetErpOrganSchPerByUserId", {{"reply", {{"school", json::array{{{"id", 5}, {"name", "s5"}, {"organ_id", 2}}}}}}}},
    };
    app_->SetErpFixture(json::serialize(fixture));
    // Earlier cases have already left school requests in the log, so only the growth from this
    // point belongs to the current case.
    size_t before = ErpRequests("GetErpOrganSchPerByUserId").size();
    auto r = app_->Get(kSchPerm, app_->TokenFor(1));
    auto roles = ErpRequests("GetErpRole");
    // Stops the test here if no role request was logged, since back() on an empty vector is
    // undefined.
    ASSERT_FALSE(roles.empty());
    EXPECT_EQ(Field(roles.back(), "mobile"), "13800000001");
    auto sch = ErpRequests("GetErpOrganSchPerByUserId");
    if (c.allowed) {
      EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":[{"id":5,"name":"s5","organ_id":2}]})");
      ASSERT_EQ(sch.size(), before + 1);
      EXPECT_EQ(Field(sch.back(), "user_id"), c.user_id);
    } else {
      EXPECT_EQ(r.status, 200);
      // A refusal here is not an error envelope: the code is 0, the message is empty and data is
      // null. The school lookup must not be sent at all.
      EXPECT_EQ(r.body, R"({"code":0,"msg":"","data":null})");
      EXPECT_EQ(sch.size(), before);
    }
  }
}

// An approved part-timer is judged by the application's mk_id; anyone else
// (pending, rejected, no live user row) by the bound mobile.
TEST_F(LookupsTest, PermissionJudgedByMkIdOrByPhone) {
  // The role is never an acquiring one, so each caller gets the same refusal. What tells the cases
  // apart is the logged request, which shows the identity the application chose to ask about.
  app_->SetErpFixture(R"({"GetErpRole": {"reply": {"user_id": "x", "role": "OTHER"}}})");
  app_->Sql("insert into vorlix_user (id, mobile, weixin_openid, username) values "
            "(1, '1301', 'o1', 'n1'), (2, '1302', 'o2', 'n2'), (3, '1303', 'o3', 'n3'), (4, '1304', 'o4', 'n4')");
  app_->Sql("update vorlix_user set del_flag = 1 where id = 4");
  // Of the states used here, only 57 on a row with del_flag 0 counts as approved. User 3 has a
  // retired row in state 57 beside a live one in state 58, and so must still be judged by mobile
  // 1303.
  app_->Sql("insert into vorlix_mkt_part_time_user (user_id, check_state, mk_id, del_flag) values "
            "(1, 57, 'mk1', 0), (2, 54, 'mk2', 0), (3, 58, 'mk3', 0), (3, 57, 'mk3b', 1), (5, 57, '', 0)");
  struct Case {
    std::int64_t uid;
    std::string mobile;
    std::string user_id;
  };
  // User 5 is approved with an empty mk_id and has no user row, user 4's row is retired, and user
  // 6 has no row at all. All three are asked about with both fields empty.
  const std::vector<Case> cases = {
      {1, "", "mk1"}, {2, "1302", ""}, {3, "1303", ""}, {4, "", ""}, {5, "", ""}, {6, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    size_t before = ErpRequests("GetErpRole").size();
    auto env = Envelope(app_->PostJson(kQrGet, "", app_->TokenFor(c.uid)));
    EXPECT_EQ(env["code"].as_int64(), 500);
    EXPECT_EQ(env["msg"].as_string(), "请先申请成为兼职");
    auto roles = ErpRequests("GetErpRole");
    // Exactly one role request is sent per call, even when there is neither a mobile nor an mk_id
    // to send.
    ASSERT_EQ(roles.size(), before + 1);
    EXPECT_EQ(Field(roles.back(), "mobile"), c.mobile);
    EXPECT_EQ(Field(roles.back(), "user_id"), c.user_id);
  }
}

TEST_F(LookupsTest, QrSettingsLifecycleForApprovedPartTimer) {
  // The reply is tied to user_id mk2, the mk_id of the application inserted below, so the role is
  // granted through that application.
  app_->SetErpFixture(R"({"GetErpRole": {"replies": [
      {"match": {"user_id": "mk2"}, "reply": {"user_id": "mk2", "role": "LAMK"}}]}})");
  app_->Sql("insert into vorlix_user (id, mobile, weixin_openid, username) values (2, '1302', 'o2', 'n2')");
  app_->Sql("insert into vorlix_mkt_part_time_user (user_id, check_state, mk_id) values (2, 57, 'mk2')");
  const std::string token = app_->TokenFor(2);

  // The caller has the right but no saved row yet, which gives a different message from the one
  // for a caller without the right.
  auto env = Envelope(app_->PostJson(kQrGet, "", token));
  EXPECT_EQ(env["code"].as_int64(), 500);
  EXPECT_EQ(env["msg"].as_string(), "请先编辑收单二维码信息");

  // First update: channel and activity forced, placeholder image, caller's row.
  auto r = app_->PostJson(kQrUpdate,
                          R"({"school_id":12,"qudao_id":7,"activity_id":3,"qr":"mine.png","user_id":999,"id":77})",
                          token);
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})");
  // The body asked for channel 7, activity 3, image mine.png and user 999. The row holds 1058, 0,
  // test.jpg and 2, so of these fields only school_id 12 comes from the body.
  EXPECT_EQ(Q("select school_id, qudao_id, activity_id, qr, user_id, create_by, last_update_by, del_flag, "
              "create_time is not null, last_update_time is not null from vorlix_acquirer_mkt_qr"),
            "12\t1058\t0\ttest.jpg\t2\t2\t2\t0\t1\t1");
  // Kept to show later that the second save changes this row and does not add another.
  std::string id = Q("select id from vorlix_acquirer_mkt_qr");

  env = Envelope(app_->PostJson(kQrGet, "", token));
  ASSERT_EQ(env["code"].as_int64(), 200);
  auto data = env["data"].as_object();
  std::vector<std::string> keys;
  for (const auto& kv : data) {
    keys.emplace_back(kv.key());
  }
  // Vectors compare in order and a parsed object keeps the order of its text, so this fixes the
  // order of the keys in the reply as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"school_id", "qr", "last_update_by", "id", "user_id", "activity_id",
                                            "create_by", "last_update_time", "qudao_id", "del_flag", "create_time"}));
  EXPECT_EQ(std::to_string(data["id"].as_int64()), id);
  EXPECT_EQ(data["qudao_id"].as_int64(), 1058);
  EXPECT_EQ(data["qr"].as_string(), "test.jpg");
  std::string created(data["create_time"].as_string());
  // The date in the reply must be the one the database shows, so a time zone shift across midnight
  // would fail here. The 60-second limit below catches a wrong offset at other hours, since even
  // one hour is 3600 seconds.
  EXPECT_EQ(created.substr(0, 10), Q("select date_format(create_time, '%Y-%m-%d') from vorlix_acquirer_mkt_qr"));
  auto parsed = platform::ParseRfc3339(created);
  ASSERT_TRUE(parsed) << created;
  EXPECT_LT(std::chrono::abs(parsed->tp - std::chrono::system_clock::now()), std::chrono::seconds(60)) << created;
  EXPECT_EQ(data["last_update_time"].as_string(), created);

  // Second update overwrites every column, missing keys included.
  r = app_->PostJson(kQrUpdate, R"({"school_id":13,"qr":"new.png","user_id":3})", token);
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})");
  // The image sent is kept this time, while channel, activity and user are still forced. The body
  // names no creator or creation time, so create_by falls to 0 and create_time to null, though the
  // first save had set both.
  EXPECT_EQ(Q("select id, school_id, qr, qudao_id, activity_id, user_id, last_update_by, create_by, "
              "create_time is null, del_flag, last_update_time is not null from vorlix_acquirer_mkt_qr"),
            id + "\t13\tnew.png\t1058\t0\t2\t2\t0\t1\t0\t1");
  env = Envelope(app_->PostJson(kQrGet, "", token));
  // A null create_time is answered as the year 1 timestamp, not as JSON null or a missing key.
  EXPECT_EQ(env["data"].as_object()["create_time"].as_string(), "0001-01-01T00:00:00Z");

  // Bodies that do not decode change nothing.
  std::string before = Q("select * from vorlix_acquirer_mkt_qr");
  // These are an empty body, text that is not JSON, a string where a number belongs, and an array
  // in place of an object.
  for (const std::string body : {"", "not json", R"({"school_id":"12"})", "[1]"}) {
    SCOPED_TRACE(body);
    env = Envelope(app_->PostJson(kQrUpdate, body, token));
    EXPECT_EQ(env["code"].as_int64(), 500);
    EXPECT_FALSE(env["msg"].as_string().empty());
    EXPECT_TRUE(env["data"].is_null());
  }
  EXPECT_EQ(Q("select * from vorlix_acquirer_mkt_qr"), before);

  // del_flag 1 retires the row; the next update starts a fresh one.
  r = app_->PostJson(kQrUpdate, R"({"school_id":13,"del_flag":1})", token);
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})");
  env = Envelope(app_->PostJson(kQrGet, "", token));
  EXPECT_EQ(env["msg"].as_string(), "请先编辑收单二维码信息");
  r = app_->PostJson(kQrUpdate, R"({"school_id":14})", token);
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})");
  // The retired row has an empty image because its last save named none: the placeholder is filled
  // in on insert, not on update. The fresh row gets test.jpg again.
  EXPECT_EQ(Q("select del_flag, school_id, qr from vorlix_acquirer_mkt_qr order by id"),
            "1\t13\t\n0\t14\ttest.jpg");
}

TEST_F(LookupsTest, QrUpdateByErpUserAndRefusals) {
  // User 4's erp_id maps to a role that is refused, while the mk_id in that user's application,
  // e5, maps to one that is accepted. A refusal for user 4 thus shows that a set erp_id decides
  // and the application is not used as a fallback.
  app_->SetErpFixture(R"({"GetErpRole": {"replies": [
      {"match": {"user_id": "e4"}, "reply": {"user_id": "e4", "role": "OTHER"}},
      {"match": {"user_id": "e5"}, "reply": {"user_id": "e5", "role": "LAMKM"}}]}})");
  app_->Sql("insert into vorlix_user (id, mobile, weixin_openid, username, erp_id) values "
            "(4, '', 'o4', 'n4', 'e4'), (5, '', 'o5', 'n5', 'e5'), (6, '', 'o6', 'n6', '')");
  // An erp_id that fails the role check is refused even with an approved application.
  app_->Sql("insert into vorlix_mkt_part_time_user (user_id, check_state, mk_id) values (4, 57, 'e5')");

  auto env = Envelope(app_->PostJson(kQrUpdate, R"({"school_id":1})", app_->TokenFor(4)));
  EXPECT_EQ(env["code"].as_int64(), 500);
  EXPECT_EQ(env["msg"].as_string(), "未找到mk用户");
  // User 6 has an empty erp_id and no application, so the answer is to apply first, not that the
  // mk user was not found.
  env = Envelope(app_->PostJson(kQrUpdate, R"({"school_id":1})", app_->TokenFor(6)));
  EXPECT_EQ(env["msg"].as_string(), "请先申请成为兼职");
  EXPECT_EQ(Q("select count(*) from vorlix_acquirer_mkt_qr"), "0");

  // A caller accepted by erp_id keeps the channel and activity from the body, 7 and 3, where an
  // approved part-timer would get 1058 and 0.
  auto r = app_->PostJson(kQrUpdate, R"({"school_id":1,"qudao_id":7,"activity_id":3})", app_->TokenFor(5));
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})");
  EXPECT_EQ(Q("select user_id, qudao_id, activity_id from vorlix_acquirer_mkt_qr"), "5\t7\t3");

  // Get refuses a caller without acquiring rights even when a row exists.
  app_->Sql("insert into vorlix_acquirer_mkt_qr (user_id, del_flag, school_id) values (6, 0, 9)");
  env = Envelope(app_->PostJson(kQrGet, "", app_->TokenFor(6)));
  EXPECT_EQ(env["msg"].as_string(), "请先申请成为兼职");
}

TEST_F(LookupsTest, ErpTreesOptionsAndSchoolsPassedOn) {
  app_->Sql("insert into vorlix_user (id, mobile, weixin_openid, username) values (1, '1301', 'o1', 'n1')");
  app_->SetErpFixture(R"({
    "GetErpCityTree": {"reply": {}},
    "GetErpMktNetWorkDetailTree": {"reply": {"nodes": [
       {"id": 1, "text": "a", "tag": {"id": 3, "name": "t"}, "nodes": [{"id": 0, "text": "b"}, {"id": 4}]},
       {"id": 2}]}},
    "GetErpRole": {"reply": {"user_id": "u1", "role": "LAMK"}},
    "GetErpOrganSchPerByUserId": {"reply": {}},
    "GetErpOptionset": {"replies": [{"match": {"code": "sex"}, "reply": {"code": "sex", "name": "性别", "value": "1"}}]}
  })");
  // An empty tree reply is passed on as an empty object. The school lookup further down answers
  // null for an empty reply, because its data is the list itself and not the object around it.
  EXPECT_EQ(app_->Get("/api/v1/base_organ/get_erp_city_tree", app_->TokenFor(1)).body,
            R"({"code":200,"msg":"","data":{}})");
  // Fields at their default value are left out at each depth: the inner node with id 0 comes back
  // with just its text, and the node with id 4 gains no empty text.
  EXPECT_EQ(app_->Get("/api/v1/mkt_network_detail/get_erp_mkt_network_detail", app_->TokenFor(1)).body,
            R"({"code":200,"msg":"","data":{"nodes":[{"id":1,"text":"a","tag":{"id":3,"name":"t"},)"
            R"("nodes":[{"text":"b"},{"id":4}]},{"id":2}]}})");
  EXPECT_EQ(app_->Get(kSchPerm, app_->TokenFor(1)).body, R"({"code":200,"msg":"","data":null})");
  EXPECT_EQ(app_->Get("/api/v1/sys_optionset/get_erp_optionset?code=sex", app_->TokenFor(1)).body,
            R"({"code":200,"msg":"","data":{"code":"sex","name":"性别","value":"1"}})");

  // A missing code, an empty one and an unrelated parameter are treated alike. The refusal is
  // plain text with status 400, so the body is compared directly and not read through Envelope.
  size_t before = ErpRequests("GetErpOptionset").size();
  for (const std::string q : {"", "?code=", "?other=1"}) {
    auto r = app_->Get("/api/v1/sys_optionset/get_erp_optionset" + q, app_->TokenFor(1));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "请输入字典编码\n");
    EXPECT_NE(r.Header("content-type").find("text/plain"), std::string::npos);
  }
  EXPECT_EQ(ErpRequests("GetErpOptionset").size(), before);

  // A failing ERP call still answers HTTP 200. The failure shows as code 500 in the envelope, with
  // the ERP's own message inside msg.
  app_->SetErpFixture(R"({"GetErpCityTree": {"fail": {"code": "INTERNAL", "message": "boom"}}})");
  auto env = Envelope(app_->Get("/api/v1/base_organ/get_erp_city_tree", app_->TokenFor(1)));
  EXPECT_EQ(env["code"].as_int64(), 500);
  EXPECT_NE(env["msg"].as_string().find("boom"), json::string::npos);
  EXPECT_TRUE(env["data"].is_null());
}

// A lookup refused before any call (a code that is not UTF-8) is the
// caller's fault, not the ERP's: however many, the others' lookups go on.
TEST_F(LookupsTest, LookupsRefusedLocallyNeverOpenTheBreaker) {
  app_->Sql("insert into vorlix_user (id, mobile, weixin_openid, username) values (1, '1301', 'o1', 'n1')");
  app_->SetErpFixture(R"({"GetErpOptionset": {"reply": {"code": "sex", "name": "性别", "value": "1"}}})");
  const std::string path = "/api/v1/sys_optionset/get_erp_optionset";
  const size_t before = ErpRequests("GetErpOptionset").size();
  std::string first_refusal;
  for (int i = 0; i < 100; ++i) {
    // The byte 0xff cannot occur in UTF-8, so the request cannot be encoded and is refused before
    // it is sent.
    auto env = Envelope(app_->Get(path + "?code=%ff", app_->TokenFor(1)));
    ASSERT_EQ(env["code"].as_int64(), 500);
    const std::string msg(env["msg"].as_string());
    if (i == 0) {
      first_refusal = msg;
      EXPECT_NE(msg.find("invalid UTF-8"), std::string::npos) << msg;
    }
    // If these refusals counted as ERP failures, the breaker would open partway and the text would
    // change. Requiring the first message each time catches that at the lookup where it happens.
    ASSERT_EQ(msg, first_refusal) << "lookup " << i;
  }
  EXPECT_EQ(ErpRequests("GetErpOptionset").size(), before);
  // The fixture would have answered all along, so these lookups under another caller's token fail
  // only if the refusals above had closed the way to the ERP.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(app_->Get(path + "?code=sex", app_->TokenFor(2)).body,
              R"({"code":200,"msg":"","data":{"code":"sex","name":"性别","value":"1"}})")
        << "lookup " << i;
  }
}

TEST_F(LookupsTest, ActivitiesParseSchIdStrictly) {
  app_->SetErpFixture(R"({"GetErpActive": {"reply": {"active": [{"active_id": 8, "ma_name": "m"}]}}})");
  const std::string path = "/api/v1/mkt_active/get_erp_mkt_active";
  struct Bad {
    std::string query;
    std::string msg;
  };
  // Only decimal digits are accepted, and the message quotes the value after URL decoding: %2B1 is
  // reported as "+1". 18446744073709551616 is 2 to the power 64, one past the largest unsigned
  // 64-bit value, so it is out of range and not a syntax error.
  const std::vector<Bad> bad = {
      {"", "parsing \"\": invalid syntax"},
      {"?sch_id=-1", "parsing \"-1\": invalid syntax"},
      {"?sch_id=1.5", "parsing \"1.5\": invalid syntax"},
      {"?sch_id=%2B1", "parsing \"+1\": invalid syntax"},
      {"?sch_id=%201", "parsing \" 1\": invalid syntax"},
      {"?sch_id=0x1", "parsing \"0x1\": invalid syntax"},
      {"?sch_id=18446744073709551616", "parsing \"18446744073709551616\": value out of range"},
      {"?sch_id=99999999999999999999", "parsing \"99999999999999999999\": value out of range"},
  };
  size_t before = ErpRequests("GetErpActive").size();
  for (const auto& c : bad) {
    SCOPED_TRACE(c.query);
    auto env = Envelope(app_->Get(path + c.query, app_->TokenFor(1)));
    EXPECT_EQ(env["code"].as_int64(), 500);
    EXPECT_NE(std::string(env["msg"].as_string()).find(c.msg), std::string::npos) << env["msg"];
    EXPECT_TRUE(env["data"].is_null());
  }
  EXPECT_EQ(ErpRequests("GetErpActive").size(), before);

  struct Good {
    std::string query;
    std::string asked;
  };
  // Leading zeros are dropped, the first of repeated parameters wins, and the largest unsigned
  // 64-bit value passes through without loss.
  const std::vector<Good> good = {
      {"?sch_id=007", "7"},
      {"?sch_id=1&sch_id=2", "1"},
      {"?sch_id=18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.query);
    auto r = app_->Get(path + c.query, app_->TokenFor(1));
    EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":{"active":[{"active_id":8,"ma_name":"m"}]}})");
    auto reqs = ErpRequests("GetErpActive");
    ASSERT_FALSE(reqs.empty());
    const auto& v = reqs.back().at("sch_id");
    // The logged sch_id may be a JSON string or a number. Both are turned into plain digits here,
    // so the comparison does not depend on which one the log uses.
    std::string asked = v.is_string() ? std::string(v.as_string()) : json::serialize(v);
    EXPECT_EQ(asked, c.asked);
  }
}

// First saves of one approved part-timer sent together: one inserts the row
// and the others update it, as saves made after it would.
TEST_F(LookupsTest, FirstQrSavesSentTogetherKeepOneRow) {
  constexpr int kBurst = 6;
  // Each user starts without a row, so the race for the first insert is run four times.
  for (int uid = 20; uid < 24; ++uid) {
    SCOPED_TRACE(uid);
    const std::string u = std::to_string(uid);
    app_->Sql("insert into vorlix_user (id, weixin_openid, username) values (" + u + ", 'o" + u + "', 'n" + u + "')");
    app_->Sql("insert into vorlix_mkt_part_time_user (user_id, check_state, mk_id) values (" + u + ", 57, 'mk')");
    const std::string token = app_->TokenFor(uid);
    // Each save sends its own school_id, 100 to 105, and each must succeed, including those that
    // find the row already inserted by another.
    auto replies = testsupport::Together(kBurst, [&](int i) {
      return app_->PostJson(kQrUpdate, R"({"school_id":)" + std::to_string(100 + i) + "}", token);
    });
    for (const auto& r : replies) {
      EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})");
    }
    EXPECT_EQ(Q("select count(*) from vorlix_acquirer_mkt_qr where user_id = " + u), "1");
    // The row was inserted once (placeholder image, creator set) and the
    // later saves overwrote it (no creator, no creation time).
    const std::string row = Q("select school_id between 100 and 105, qudao_id, create_by, create_time is null "
                              "from vorlix_acquirer_mkt_qr where user_id = " + u);
    // Which save lands last is not fixed, so school_id is checked as a range. With the insert
    // alone, create_by would be the user's id, for example 20; the 0 shows that a later save
    // updated the row.
    EXPECT_EQ(row, "1\t1058\t0\t1");
  }
}

// The first save takes its key from the table, whatever id the body names;
// a later save updates the caller's own row.
TEST_F(LookupsTest, QrSaveIgnoresTheBodyId) {
  for (int uid : {30, 31}) {
    const std::string u = std::to_string(uid);
    app_->Sql("insert into vorlix_user (id, weixin_openid, username) values (" + u + ", 'o" + u + "', 'n" + u + "')");
    app_->Sql("insert into vorlix_mkt_part_time_user (user_id, check_state, mk_id) values (" + u + ", 57, 'mk')");
  }
  // The id sent is the largest signed 64-bit value, which the table would not reach by itself, so
  // finding it stored would mean the body had set the key.
  auto r = app_->PostJson(kQrUpdate, R"({"school_id":1,"id":9223372036854775807})", app_->TokenFor(30));
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})");
  const std::string first = Q("select id from vorlix_acquirer_mkt_qr where user_id = 30");
  EXPECT_NE(first, "9223372036854775807");

  // Another user's first save naming the first row's id gets a row of its own.
  r = app_->PostJson(kQrUpdate, R"({"school_id":2,"id":)" + first + "}", app_->TokenFor(31));
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})");
  const std::string second = Q("select id from vorlix_acquirer_mkt_qr where user_id = 31");
  EXPECT_NE(second, first);

  // An update naming the other user's row changes the caller's own.
  r = app_->PostJson(kQrUpdate, R"({"school_id":3,"id":)" + second + "}", app_->TokenFor(30));
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})");
  // User 30 named user 31's row, yet school 3 went to user 30's own row. User 31 still has school
  // 2, and neither id has changed.
  EXPECT_EQ(Q("select id, user_id, school_id from vorlix_acquirer_mkt_qr order by user_id"),
            first + "\t30\t3\n" + second + "\t31\t2");
}

}  // namespace
