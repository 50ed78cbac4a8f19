/*
 * Drives the add, update and get routes of part-time applications through a running test app and
 * checks both the reply and the rows left in the table. Most tests plant a row with direct SQL,
 * send a request as that row's user, and compare the row's text before and after, so an unwanted
 * write shows as well as a wrong answer. The reply depends on the state of the caller's row that
 * is not marked deleted. Counts cover the whole table, so a test needs it empty when it starts.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/datetime.h"
#include "tests/appsupport/app.h"

namespace {

using testsupport::HttpReply;
using testsupport::TestApp;

constexpr char kWaiting[] = "你的申请兼职人员的个人信息已提交，请等待审核！";
// A prefix: the row's check_desc follows it directly, and with an empty note the message ends at
// the colon.
constexpr char kRejected[] = "你的申请兼职人员的个人信息不通过原因：";
constexpr char kAlready[] = "你已经是兼职人员：";
// Differs from the get route's text only by lacking the final exclamation mark, so the two
// constants cannot be merged.
constexpr char kNotAppliedUpdate[] = "你还没有申请成为兼职人员";
constexpr char kNotAppliedGet[] = "你还没有申请成为兼职人员！";

// Carries all five fields that binding requires; dropping one turns every use of it into a 400.
constexpr char kBody[] = R"({"name":"张三","ipone_number":"13800000001","sex":1,"mk_id":"mk-9","city_id":310100})";

// Splits SQL output into rows without their line breaks: "7\n" gives one element, "7". Empty
// output gives an empty vector, so index the result only when the query is sure to return a row.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

class PartTimeTest : public testsupport::AppTest {
 protected:
  static HttpReply Add(std::int64_t uid, const std::string& body = kBody) {
    return app_->PostJson("/api/v1/part_time_user/add", body, app_->TokenFor(uid));
  }
  static HttpReply Update(std::int64_t uid, const std::string& body) {
    return app_->PostJson("/api/v1/part_time_user/update", body, app_->TokenFor(uid));
  }
  static HttpReply Show(std::int64_t uid) { return app_->Get("/api/v1/part_time_user/get", app_->TokenFor(uid)); }

  // A parse error is recorded with the body but does not stop the test, because the fatal ASSERT
  // macros cannot be used in a function that returns a value.
  static boost::json::value Json(const HttpReply& r) {
    boost::system::error_code ec;
    auto v = boost::json::parse(r.body, ec);
    EXPECT_FALSE(ec) << r.body;
    return v;
  }
  // An application made outside the service, with set values in every
  // column; returns its id.
  static std::string Seed(std::int64_t uid, std::int64_t state, const std::string& note = "", int del_flag = 0) {
    app_->Sql("insert into vorlix_mkt_part_time_user (check_desc, user_id, del_flag, name, sex, check_state, "
              "create_time, last_update_time, last_update_by, ipone_number, target, mk_id, city_id, create_by) "
              "values ('" +
              note + "', " + std::to_string(uid) + ", " + std::to_string(del_flag) + ", 'old-name', 2, " +
              std::to_string(state) +
              ", '2023-01-02 03:04:05', '2023-02-03 04:05:06', 'reviewer', '13900000000', 30, 'mk-old', 110000, "
              "'admin')");
    // The highest id is the seeded row's only while nothing else inserts at the same time, so seed
    // before sending parallel requests.
    return Lines(app_->Sql("select max(id) from vorlix_mkt_part_time_user"))[0];
  }
  // Every column of one row, tab-separated, in a fixed order.
  static std::string Row(const std::string& id) {
    // The column order is a contract with the tests that index or spell out the cells. The id is
    // left out, and the text ends with a line break.
    return app_->Sql(
        "select check_desc, user_id, del_flag, name, sex, check_state, create_time, last_update_time, "
        "last_update_by, ipone_number, target, mk_id, city_id, create_by from vorlix_mkt_part_time_user where id = " +
        id);
  }
  // Counts rows marked deleted too, and keeps the line break, hence comparisons with "1\n".
  static std::string Count() { return app_->Sql("select count(*) from vorlix_mkt_part_time_user"); }

};

// A refusal travels as HTTP 200 with code 500 inside the envelope. The comparison is on the
// serialized text, so the key order code, msg, data matters too.
void ExpectRefused(const HttpReply& r, const std::string& msg) {
  EXPECT_EQ(r.status, 200);
  boost::json::object want{{"code", 500}, {"msg", msg}, {"data", nullptr}};
  EXPECT_EQ(r.body, boost::json::serialize(want));
}

TEST_F(PartTimeTest, ApplyStoresANewApplicationWaitingForReview) {
  // Cut to the whole second, because the stored times have no fraction: a row written at
  // 10:00:05.7 may read 10:00:05 and must not count as earlier than this bound.
  const auto before = platform::DateTime::FromUnix(platform::DateTime::Now().Unix());
  auto r = Add(41);
  // The extra second leaves room for a stored time that was rounded up.
  const auto after = platform::DateTime(platform::DateTime::Now().tp + std::chrono::seconds(1));
  EXPECT_EQ(r.status, 200);
  auto v = Json(r);
  EXPECT_EQ(v.at("code"), 200);
  EXPECT_EQ(v.at("msg"), "");
  // Fatal, because as_int64 below throws on any other kind of value.
  ASSERT_TRUE(v.at("data").is_int64()) << r.body;
  const std::string id = std::to_string(v.at("data").as_int64());
  EXPECT_EQ(Lines(app_->Sql("select id from vorlix_mkt_part_time_user"))[0], id);

  std::istringstream cells(Row(id));
  std::vector<std::string> c;
  for (std::string cell; std::getline(cells, cell, '\t');) {
    c.push_back(cell);
  }
  // create_by is empty, yet still yields a 14th cell: the text ends in a tab and a line break, and
  // getline returns that break as the last piece. This must hold before the cells are indexed.
  ASSERT_EQ(c.size(), 14u);
  c[13].pop_back();  // the line break
  EXPECT_EQ(c[0], "");  // check_desc
  EXPECT_EQ(c[1], "41");
  EXPECT_EQ(c[2], "0");
  EXPECT_EQ(c[3], "张三");
  EXPECT_EQ(c[4], "1");
  EXPECT_EQ(c[5], "54");
  // create_time from the table's default, last_update_time from the
  // service: both now, in local time.
  EXPECT_GE(c[6], platform::FormatLocalDateTime(before));
  // Comparing as text works because the format runs from year to second with fixed widths, so text
  // order is time order.
  EXPECT_LE(c[6], platform::FormatLocalDateTime(after));
  EXPECT_GE(c[7], platform::FormatLocalDateTime(before));
  EXPECT_LE(c[7], platform::FormatLocalDateTime(after));
  EXPECT_EQ(c[8], "");
  EXPECT_EQ(c[9], "13800000001");
  EXPECT_EQ(c[10], "0");
  EXPECT_EQ(c[11], "mk-9");
  EXPECT_EQ(c[12], "310100");
  EXPECT_EQ(c[13], "");

  // Applying again while it waits.
  ExpectRefused(Add(41), kWaiting);
  EXPECT_EQ(Count(), "1\n");
}

TEST_F(PartTimeTest, ApplyAnswersByTheStateOfTheCallersApplication) {
  struct Case {
    std::int64_t state;
    std::string note;
    std::string msg;
  };
  // Only state 58 puts the note into the message. States other than 54 and 58 all get the same
  // answer, 0 included.
  const Case cases[] = {
      {54, "", kWaiting},
      {58, "照片不清晰", std::string(kRejected) + "照片不清晰"},
      {58, "", kRejected},  // ends with the full-width colon
      {57, "", kAlready},
      {56, "", kAlready},
      {59, "", kAlready},
      {0, "", kAlready},
  };
  // Each case gets its own user, 501 onwards, so a row seeded for one case cannot decide the
  // answer of another.
  std::int64_t uid = 500;
  for (const auto& c : cases) {
    ++uid;
    const std::string id = Seed(uid, c.state, c.note);
    const std::string row = Row(id);
    ExpectRefused(Add(uid), c.msg);
    EXPECT_EQ(Row(id), row) << c.state;
  }
  EXPECT_EQ(Count(), std::to_string(std::size(cases)) + "\n") << "no application was added";
}

TEST_F(PartTimeTest, UpdateAnswersByTheStateOfTheCallersApplication) {
  struct Case {
    std::optional<std::int64_t> state;  // none: no application
    std::string msg;                    // empty: resubmitted
  };
  // Update is more lenient than add: 56, 58, 59 and 0 are resubmitted, while 57 and 54 are still
  // refused.
  const Case cases[] = {
      {std::nullopt, kNotAppliedUpdate},
      {54, kWaiting},
      {57, kAlready},
      {58, ""},
      {56, ""},
      {59, ""},
      {0, ""},
  };
  const std::string body =
      R"({"name":"李四","ipone_number":"13700000002","sex":2,"mk_id":"mk-new","city_id":440100})";
  std::int64_t uid = 600;
  for (const auto& c : cases) {
    ++uid;
    const std::string label = c.state ? std::to_string(*c.state) : "none";
    // Update must not create a row for a user who has none.
    if (!c.state) {
      ExpectRefused(Update(uid, body), c.msg);
      EXPECT_EQ(app_->Sql("select count(*) from vorlix_mkt_part_time_user where user_id = " + std::to_string(uid)),
                "0\n");
      continue;
    }
    // The note is not empty, so that a resubmission can be seen to clear it.
    const std::string id = Seed(uid, *c.state, "原因");
    const std::string row = Row(id);
    auto r = Update(uid, body);
    if (!c.msg.empty()) {
      ExpectRefused(r, c.msg);
      EXPECT_EQ(Row(id), row) << label;
      continue;
    }
    EXPECT_EQ(r.status, 200) << label;
    EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":null})") << label;
    // The new details and state 54 with an empty note; user_id, del_flag,
    // create_time, last_update_time, last_update_by, target and create_by
    // as they were.
    EXPECT_EQ(Row(id),
              "\t" + std::to_string(uid) +
                  "\t0\t李四\t2\t54\t2023-01-02 03:04:05\t2023-02-03 04:05:06\treviewer\t13700000002\t30\tmk-new\t440100"
                  "\tadmin\n")
        << label;
    // Now waiting again.
    ExpectRefused(Update(uid, body), kWaiting);
  }
}

TEST_F(PartTimeTest, ShowGivesTheCallersLiveApplication) {
  ExpectRefused(Show(71), kNotAppliedGet);

  Seed(72, 57);  // someone else's
  // The angle brackets are there for the escaping check on the raw body below.
  const std::string id = Seed(71, 58, "<不通过>");
  auto r = Show(71);
  EXPECT_EQ(r.status, 200);
  auto v = Json(r);
  EXPECT_EQ(v.at("code"), 200);
  EXPECT_EQ(v.at("msg"), "");
  const auto& d = v.at("data").as_object();
  // Every column under its own name, in the record's order.
  std::vector<std::string> keys;
  // A boost::json object iterates in insertion order, so this gives the order of the keys as sent.
  for (const auto& kv : d) {
    keys.push_back(std::string(kv.key()));
  }
  const std::vector<std::string> want_keys = {"check_desc", "user_id",     "del_flag",  "name",     "sex",
                                              "check_state", "create_time", "last_update_time", "last_update_by",
                                              "id",          "ipone_number", "target",   "mk_id",    "city_id",
                                              "create_by"};
  EXPECT_EQ(keys, want_keys);
  EXPECT_EQ(d.at("id").as_int64(), std::stoll(id));
  EXPECT_EQ(d.at("user_id"), 71);
  EXPECT_EQ(d.at("check_state"), 58);
  EXPECT_EQ(d.at("check_desc"), "<不通过>");
  EXPECT_NE(r.body.find(R"("\u003c不通过\u003e")"), std::string::npos) << r.body;
  EXPECT_EQ(d.at("ipone_number"), "13900000000");
  EXPECT_EQ(d.at("target"), 30);
  // The seeded clock time comes back with its digits unchanged and the +08:00 offset added.
  EXPECT_EQ(d.at("create_time"), "2023-01-02T03:04:05+08:00");
  EXPECT_EQ(d.at("last_update_time"), "2023-02-03T04:05:06+08:00");
}

// An application marked deleted outside the service is invisible: apply
// makes a new one and the old row is left as it was.
TEST_F(PartTimeTest, DeletedApplicationIsInvisible) {
  // State 57 would make add refuse if the row counted as live, so add's success below shows that
  // del_flag is respected.
  const std::string old_id = Seed(81, 57, "", 1);
  const std::string old_row = Row(old_id);
  ExpectRefused(Show(81), kNotAppliedGet);
  ExpectRefused(Update(81, kBody), kNotAppliedUpdate);

  auto r = Add(81);
  auto v = Json(r);
  ASSERT_EQ(v.at("code"), 200) << r.body;
  const std::int64_t new_id = v.at("data").as_int64();
  EXPECT_NE(std::to_string(new_id), old_id);
  EXPECT_EQ(Row(old_id), old_row);

  auto shown = Json(Show(81));
  EXPECT_EQ(shown.at("data").at("id"), new_id);
  EXPECT_EQ(shown.at("data").at("check_state"), 54);
}

// Binding comes first: with the table gone, a lookup or a write would be
// answered with the database's error instead of the plain-text 400.
TEST_F(PartTimeTest, UnboundBodiesAreRefusedBeforeAnyDatabaseAccess) {
  struct Case {
    std::string body;
    std::string text;  // the reply's text without its line break; "" checks the prefix only
  };
  // The first five bodies each lack one field. An empty body is treated as lacking all of them,
  // and the first, name, is reported.
  const Case cases[] = {
      {R"({"ipone_number":"1","sex":1,"mk_id":"m","city_id":1})", "field name is not set"},
      {R"({"name":"n","sex":1,"mk_id":"m","city_id":1})", "field ipone_number is not set"},
      {R"({"name":"n","ipone_number":"1","mk_id":"m","city_id":1})", "field sex is not set"},
      {R"({"name":"n","ipone_number":"1","sex":1,"city_id":1})", "field mk_id is not set"},
      {R"({"name":"n","ipone_number":"1","sex":1,"mk_id":"m"})", "field city_id is not set"},
      {R"({"name":"n","ipone_number":"1","sex":"1","mk_id":"m","city_id":1})", "error: type mismatch for field sex"},
      {"", "field name is not set"},
      {"{not json", ""},
  };
  const std::string id = Seed(91, 58, "原因");
  const std::string row = Row(id);
  // The checks in the loop are non-fatal, so a failed one still lets the run reach the rename
  // back.
  app_->Sql("rename table vorlix_mkt_part_time_user to part_time_hidden");
  for (const char* path : {"/api/v1/part_time_user/add", "/api/v1/part_time_user/update"}) {
    for (const auto& c : cases) {
      auto r = app_->PostJson(path, c.body, app_->TokenFor(91));
      EXPECT_EQ(r.status, 400) << path << " " << c.body << " " << r.body;
      EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8") << path;
      if (c.text.empty()) {
        // rfind with position 0 is a starts-with test.
        EXPECT_EQ(r.body.rfind("string: `", 0), 0u) << r.body;
      } else {
        EXPECT_EQ(r.body, c.text + "\n") << path;
      }
    }
  }
  // The same request with a good body does reach the database.
  auto reached = Add(91);
  // Restored before the reply is parsed, since the count and row checks below need the table under
  // its own name.
  app_->Sql("rename table part_time_hidden to vorlix_mkt_part_time_user");
  auto v = Json(reached);
  EXPECT_EQ(v.at("code"), 500);
  EXPECT_NE(std::string(v.at("msg").as_string()).find("vorlix_mkt_part_time_user"), std::string::npos)
      << reached.body;
  EXPECT_EQ(Count(), "1\n");
  EXPECT_EQ(Row(id), row);
}

// Applications of one caller sent together: one is stored, and the others are
// answered as an application made after it (waiting for review).
TEST_F(PartTimeTest, ApplicationsSentTogetherStoreOne) {
  constexpr int kBurst = 6;
  for (std::int64_t uid = 70; uid < 74; ++uid) {
    SCOPED_TRACE(uid);
    app_->Sql("insert into vorlix_user (id, weixin_openid, username) values (" + std::to_string(uid) + ", 'o" +
              std::to_string(uid) + "', 'n" + std::to_string(uid) + "')");
    auto replies = testsupport::Together(kBurst, [&](int) { return Json(Add(uid)); });

    int stored = 0;
    for (const auto& r : replies) {
      if (r.at("code") == 200) {
        ++stored;
        // The id in the successful reply must be that of the stored row; at(0) throws if there is
        // none.
        EXPECT_EQ(std::to_string(r.at("data").as_int64()),
                  Lines(app_->Sql("select id from vorlix_mkt_part_time_user where user_id = " + std::to_string(uid)))
                      .at(0));
      } else {
        // Compared as JSON values, so key order does not matter here, unlike in ExpectRefused.
        EXPECT_EQ(r, (boost::json::value{{"code", 500}, {"msg", kWaiting}, {"data", nullptr}}));
      }
    }
    // Of six replies exactly one may succeed; zero would mean that the requests blocked each other
    // out.
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(app_->Sql("select count(*) from vorlix_mkt_part_time_user where del_flag = 0 and user_id = " +
                        std::to_string(uid)),
              "1\n");
  }
}

}  // namespace
