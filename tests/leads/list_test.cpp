/*
 * Checks the two routes a recruiter uses to look at their leads and totals. The page route reads
 * the lead table for the token's user, filters, sorts and cuts it into pages, then adds school
 * names from an ERP call whose replies come from a fixture. The total route works from part-time
 * rows, not leads. Most page tests insert leads with fixed ids and compare the returned ids in
 * order, so one list covers both selection and sorting.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "internal/utils/page_search.h"
#include "tests/appsupport/app.h"
#include "tests/leads/helpers.h"

namespace {

using leadtest::AddPartTime;
using leadtest::Json;
using leadtest::LocalDaysAgo;
using leadtest::LocalToday;
using testsupport::TestApp;

constexpr const char* kPage = "/api/v1/acquirer_student/page";
constexpr const char* kTotal = "/api/v1/acquirer_student/total";

class LeadList : public testsupport::AppTest {
 protected:
  // Replaces the base SetUp without calling it. app_ is shared by the tests, so rows and the ERP
  // fixture are set anew each time; otherwise the failing ERP reply of one test would reach the
  // next. School id 5 is listed twice for the first-match rule.
  void SetUp() override {
    app_->ClearTables();
    app_->SetErpFixture(R"({"GetErpSchool":{"reply":{"school":[
        {"id":5,"name":"first five","organ_id":1},{"id":5,"name":"second five","organ_id":1},
        {"id":6,"name":"six","organ_id":1}]}}})");
  }

  // A lead of user_id; sch_id < 0 leaves it NULL.
  static void AddLead(std::int64_t id, std::int64_t user_id, const std::string& create_time,
                      std::int64_t check_state = 54, std::int64_t sch_id = -1, const std::string& name = "s") {
    app_->Sql("INSERT INTO vorlix_acquirer_student (id, user_id, stu_phone, create_time, check_state, sch_id, "
              "stu_name) VALUES (" +
              std::to_string(id) + ", " + std::to_string(user_id) + ", '139', '" + create_time + "', " +
              std::to_string(check_state) + ", " + (sch_id < 0 ? "NULL" : std::to_string(sch_id)) + ", '" + name +
              "')");
  }
  // The query brings its own "?" and must be URL-encoded already. Errors of the route also come
  // with HTTP 200, so checking the envelope code is left to the caller.
  static boost::json::value Page(const std::string& query, std::int64_t caller = 42) {
    auto r = app_->Get(std::string(kPage) + query, app_->TokenFor(caller));
    EXPECT_EQ(r.status, 200) << query;
    return Json(r);
  }
  static std::vector<std::int64_t> Ids(const boost::json::value& reply) {
    std::vector<std::int64_t> ids;
    // Keeps the order of the reply. at() throws when data is null, so this is for replies that
    // carry a page.
    for (const auto& row : reply.at("data").at("content").as_array()) {
      ids.push_back(row.at("id").as_int64());
    }
    return ids;
  }

};

TEST_F(LeadList, DefaultsGiveTheCallersFirstTenLeadsNewestIdFirst) {
  // Higher ids are older here, so the expected 12 down to 3 shows sorting by id and not by date.
  for (int i = 1; i <= 12; ++i) {
    AddLead(i, 42, LocalDaysAgo(i));
  }
  AddLead(100, 43, LocalToday());
  for (const std::string query : {"", "?rows=abc&page=xyz", "?rows=0&page=0&__sort__="}) {
    auto v = Page(query);
    EXPECT_EQ(v.at("code"), 200) << query;
    EXPECT_EQ(v.at("msg"), "") << query;
    const auto& data = v.at("data");
    EXPECT_EQ(data.at("page"), 1) << query;
    EXPECT_EQ(data.at("rows"), 10) << query;
    EXPECT_EQ(data.at("totalSize"), 12) << query;
    EXPECT_EQ(data.at("totalPageSize"), 2) << query;
    EXPECT_EQ(Ids(v), (std::vector<std::int64_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3})) << query;
  }
  EXPECT_EQ(Ids(Page("?page=2&rows=10")), (std::vector<std::int64_t>{2, 1}));
  // Another caller sees only their own.
  EXPECT_EQ(Ids(Page("", 43)), (std::vector<std::int64_t>{100}));
}

// A page larger than the largest is served as the largest, for the rows,
// the counted pages and the next page's window alike.
TEST_F(LeadList, HugePageIsServedAsTheLargestPage) {
  const std::int64_t n = utils::kMaxRows + 5;
  std::string values;
  for (std::int64_t id = 1; id <= n; ++id) {
    values += (id == 1 ? "" : ",") + ("(" + std::to_string(id) + ", 42, '139', '" + LocalToday() + "', 54, 's')");
  }
  app_->Sql("INSERT INTO vorlix_acquirer_student (id, user_id, stu_phone, create_time, check_state, stu_name) VALUES " +
            values);
  // The middle value is the largest signed 64-bit integer; adding to it would overflow, so the
  // limit has to apply before the page arithmetic. The last is the first size over the limit.
  for (const std::string& rows : std::vector<std::string>{"1000000", "9223372036854775807", std::to_string(utils::kMaxRows + 1)}) {
    SCOPED_TRACE(rows);
    auto v = Page("?rows=" + rows);
    const auto& data = v.at("data");
    EXPECT_EQ(data.at("rows"), utils::kMaxRows);
    EXPECT_EQ(data.at("totalSize"), n);
    EXPECT_EQ(data.at("totalPageSize"), 2);
    EXPECT_EQ(static_cast<std::int64_t>(data.at("content").as_array().size()), utils::kMaxRows);
    // The offset must use the reduced size too: one taken from the requested size would skip at
    // least one of these five.
    EXPECT_EQ(Ids(Page("?page=2&rows=" + rows)), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  }
  // Up to the largest, as asked.
  auto v = Page("?rows=" + std::to_string(utils::kMaxRows));
  EXPECT_EQ(v.at("data").at("content").as_array().size(), static_cast<size_t>(utils::kMaxRows));
}

TEST_F(LeadList, DatesAndStateFilterTheLeads) {
  // The leads sit on either side of the day bounds. Both dates are inclusive: an end of 2024-03-05
  // takes in 23:59:59 of that day and leaves out midnight of the 6th, and a start of 2024-03-01
  // takes in its midnight.
  AddLead(1, 42, "2024-02-29 23:59:59", 54);
  AddLead(2, 42, "2024-03-01 00:00:00", 54);
  AddLead(3, 42, "2024-03-05 23:59:59", 57);
  AddLead(4, 42, "2024-03-06 00:00:00", 54);
  struct Case {
    std::string query;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"?create_time_sta=2024-03-01&create_time_end=2024-03-05", {3, 2}},
      {"?create_time_end=2024-03-05", {3, 2, 1}},
      {"?create_time_sta=2024-03-05", {4, 3}},
      {"?check_state=57", {3}},
      {"?check_state=54&create_time_end=2024-03-01", {2, 1}},
  };
  for (const auto& c : cases) {
    auto v = Page(c.query);
    EXPECT_EQ(v.at("code"), 200) << c.query;
    EXPECT_EQ(Ids(v), c.want) << c.query;
    EXPECT_EQ(v.at("data").at("totalSize"), c.want.size()) << c.query;
  }
}

TEST_F(LeadList, MalformedEndDateIsRefusedBeforeAnyQuery) {
  const std::size_t erp_calls_before = app_->ErpLog().size();
  // Shape and calendar both count: February 30, February 29 outside a leap year and month 13 fail,
  // as do a missing zero, a time after the date, missing dashes and a leading letter.
  for (const std::string end : {"2024-02-30", "2023-02-29", "2024-13-01", "2024-3-05", "2024-03-05%2000:00:00", "20240305", "x2024-03-05"}) {
    auto v = Page("?create_time_end=" + end);
    EXPECT_EQ(v.at("code"), 500) << end;
    EXPECT_NE(v.at("msg").as_string(), "") << end;
    EXPECT_TRUE(v.at("data").is_null()) << end;
  }
  EXPECT_EQ(app_->ErpLog().find("GetErpSchool", erp_calls_before), std::string::npos);
  EXPECT_EQ(Page("?create_time_end=2024-02-29").at("code"), 200);
}

TEST_F(LeadList, SortOrderIsKeptOnlyWhenMadeOfLeadColumns) {
  // Creation order differs from id order.
  AddLead(1, 42, "2024-03-02 10:00:00", 54, -1, "b");
  // Leads 2 and 4 share a creation time, so the second sort key decides between them: by name 2
  // ("a") precedes 4 ("b"), and with desc 4 comes first.
  AddLead(2, 42, "2024-03-03 10:00:00", 54, -1, "a");
  AddLead(3, 42, "2024-03-01 10:00:00", 54, -1, "c");
  AddLead(4, 42, "2024-03-03 10:00:00", 54, -1, "b");
  struct Case {
    std::string sort;  // already URL-encoded
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"create_time%20desc,%20stu_name", {2, 4, 1, 3}},
      {"create_time%20ASC%20,stu_name%20desc", {3, 1, 4, 2}},
      {"stu_name", {2, 1, 4, 3}},
      // Anything else falls back to id desc.
      {"create_time%20sideways", {4, 3, 2, 1}},
      {"create_time;%20drop%20table%20vorlix_user", {4, 3, 2, 1}},
      {"(select%201)", {4, 3, 2, 1}},
      {"name", {4, 3, 2, 1}},
      {"create_time,", {4, 3, 2, 1}},
  };
  // A refused sort is not an error: the code stays 200 and the ids come as 4, 3, 2, 1. "name" is
  // refused because the column is called stu_name.
  for (const auto& c : cases) {
    auto v = Page("?__sort__=" + c.sort);
    EXPECT_EQ(v.at("code"), 200) << c.sort;
    EXPECT_EQ(Ids(v), c.want) << c.sort;
  }
}

TEST_F(LeadList, SchoolNamesComeFromTheFirstMatchingErpSchool) {
  AddLead(1, 42, LocalToday(), 54, 5);
  AddLead(2, 42, LocalToday(), 54, 6);
  AddLead(3, 42, LocalToday(), 54, 7);
  AddLead(4, 42, LocalToday(), 54, -1);  // as an enrolled lead: no school
  // Rows come by id descending, so rows[3] is lead 1 and rows[0] is lead 4. A school without a
  // match leaves the key out instead of giving null.
  auto v = Page("");
  ASSERT_EQ(v.at("code"), 200);
  const auto& rows = v.at("data").at("content").as_array();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].at("sch_name"), "first five");
  EXPECT_EQ(rows[2].at("sch_name"), "six");
  EXPECT_FALSE(rows[1].as_object().contains("sch_name"));
  EXPECT_FALSE(rows[0].as_object().contains("sch_name"));
  EXPECT_FALSE(rows[0].as_object().contains("sch_id"));
  // The ERP call carries the request's trace.
  const std::string log = app_->ErpLog();
  // rfind takes the latest call in the log, and the trace header is looked for from there on, so
  // an earlier call cannot satisfy the check.
  auto at = log.rfind("/transform.Transform/GetErpSchool");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(log.find("x-trace-id", at), std::string::npos) << log.substr(at);
}

TEST_F(LeadList, ErpFailureStillCarriesThePage) {
  AddLead(1, 42, LocalToday(), 54, 5);
  app_->SetErpFixture(R"({"GetErpSchool":{"fail":{"code":"UNAVAILABLE","message":"erp is down"}}})");
  // Unlike a refused date, which has null data, this code 500 comes with the rows; they keep
  // sch_id and lack just the school name.
  auto v = Page("");
  EXPECT_EQ(v.at("code"), 500);
  EXPECT_NE(v.at("msg").as_string().find("erp is down"), std::string::npos) << v.at("msg");
  const auto& data = v.at("data");
  EXPECT_EQ(data.at("totalSize"), 1);
  ASSERT_EQ(data.at("content").as_array().size(), 1u);
  EXPECT_EQ(data.at("content").as_array()[0].at("sch_id"), 5);
  EXPECT_FALSE(data.at("content").as_array()[0].as_object().contains("sch_name"));
}

TEST_F(LeadList, TotalsCountTheCallersPartTimeRows) {
  struct Row {
    std::int64_t state;
    std::int64_t del_flag;
    std::int64_t target;
    std::string created;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::int64_t invalide, target, today_total, untreated, valide;
  };
  const std::string today = LocalToday();
  const std::string yesterday = LocalDaysAgo(1);
  // State 57 counts as valide, 58 as invalide, and 54, 56 and 59 as untreated. 55 is in none of
  // the three, yet its row still adds to today_total and supplies a target. The target is not
  // summed: three rows with 4 give 4. A del_flag of 1 or 2 takes a row out of all figures.
  const Case cases[] = {
      {"approved today", {{57, 0, 30, today}}, 0, 30, 1, 0, 1},
      {"none", {}, 0, 0, 0, 0, 0},
      {"untreated states", {{54, 0, 4, yesterday}, {56, 0, 4, yesterday}, {59, 0, 4, today}}, 0, 4, 1, 3, 0},
      {"55 counts nowhere", {{55, 0, 8, today}}, 0, 8, 1, 0, 0},
      {"rejected", {{58, 0, 2, yesterday}, {58, 0, 2, yesterday}}, 2, 2, 0, 0, 0},
      {"deleted", {{57, 1, 9, today}, {58, 2, 9, today}}, 0, 0, 0, 0, 0},
      {"day bounds",
       {{57, 0, 1, LocalDaysAgo(1, "23:59:59")}, {57, 0, 1, LocalToday("00:00:00")},
        {57, 0, 1, LocalToday("23:59:59")}},
       0, 1, 2, 0, 3},
  };
  for (const auto& c : cases) {
    app_->ClearTables();
    for (const auto& r : c.rows) {
      AddPartTime(*app_, 42, r.state, "mk", r.del_flag, r.target, r.created);
    }
    // Another user's rows never count.
    AddPartTime(*app_, 43, 57, "mk", 0, 77, today);
    auto r = app_->Get(kTotal, app_->TokenFor(42));
    EXPECT_EQ(r.status, 200) << c.name;
    // The whole body is compared, so the key order is fixed and zero figures must be present, not
    // left out.
    EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":{"invalide":)" + std::to_string(c.invalide) +
                          R"(,"target":)" + std::to_string(c.target) + R"(,"today_total":)" +
                          std::to_string(c.today_total) + R"(,"untreated":)" + std::to_string(c.untreated) +
                          R"(,"valide":)" + std::to_string(c.valide) + "}}")
        << c.name;
  }
}

TEST_F(LeadList, RoutesNeedAToken) {
  for (const char* path : {kPage, kTotal}) {
    // The 401 is read from the envelope; the HTTP status is not checked here.
    auto v = Json(app_->Get(path));
    EXPECT_EQ(v.at("code"), 401) << path;
  }
}

}  // namespace
