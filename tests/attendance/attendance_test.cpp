#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/datetime.h"
#include "tests/appsupport/app.h"

namespace {

using testsupport::HttpReply;
using testsupport::TestApp;

constexpr char kTable[] = "vorlix_acquirer_attendance_record";

// Result rows of the mariadb client: one vector of cells per line.
std::vector<std::vector<std::string>> Rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream cs(line);
    while (std::getline(cs, cell, '\t')) {
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
  return rows;
}

std::string LocalDate(const platform::DateTime& t) { return platform::FormatLocalDate(t); }
std::string LocalDateTime(const platform::DateTime& t) { return platform::FormatLocalDateTime(t); }
platform::DateTime DaysFromNow(int days) {
  return platform::DateTime(platform::DateTime::Now().tp + std::chrono::hours(24 * days));
}

class AttendanceTest : public testsupport::AppTest {
 protected:
  static HttpReply Clock(std::int64_t uid, const std::string& body) {
    return app_->PostJson("/api/user/punchClock", body, app_->TokenFor(uid));
  }
  static HttpReply Clock(std::int64_t uid, std::int64_t type, const std::string& lat, const std::string& address) {
    boost::json::object o{{"lat", lat}, {"address", address}, {"type", type}};
    return Clock(uid, boost::json::serialize(o));
  }
  static boost::json::value Json(const HttpReply& r) {
    boost::system::error_code ec;
    auto v = boost::json::parse(r.body, ec);
    EXPECT_FALSE(ec) << r.body;
    return v;
  }
  // The caller's records: user_id, date, start_lat, start_address, start_time,
  // end_lat, end_address, end_time, del_flag, create_time (NULL as "NULL").
  static std::vector<std::vector<std::string>> Records(std::int64_t uid) {
    return Rows(app_->Sql(
        "select user_id, date, start_lat, start_address, start_time, end_lat, end_address, end_time, del_flag, "
        "create_time from vorlix_acquirer_attendance_record where user_id = " +
        std::to_string(uid) + " order by id"));
  }
  static void InsertRecord(std::int64_t uid, const std::string& date, const std::string& create_time,
                           const std::string& start_time = "NULL", int del_flag = 0) {
    app_->Sql("insert into vorlix_acquirer_attendance_record (user_id, date, start_lat, start_address, start_time, "
              "del_flag, create_time) values (" +
              std::to_string(uid) + ", '" + date + "', 'old-lat', 'old-address', " + start_time + ", " +
              std::to_string(del_flag) + ", '" + create_time + "')");
  }

};

// The clock reply nests the logic's envelope inside the handler's.
void ExpectDoublyWrappedOk(const HttpReply& r) {
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":{"code":200,"msg":"","data":"ok"}})");
}

TEST_F(AttendanceTest, FirstClockInCreatesTodaysRecord) {
  const auto before = platform::DateTime::FromUnix(platform::DateTime::Now().Unix());
  ExpectDoublyWrappedOk(Clock(7, 1, "31.23,121.47", "1 Nanjing Rd <b>&"));
  // The column keeps whole seconds: allow for rounding up.
  const auto after = platform::DateTime(platform::DateTime::Now().tp + std::chrono::seconds(1));

  auto recs = Records(7);
  ASSERT_EQ(recs.size(), 1u);
  const auto& r = recs[0];
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(r[0], "7");
  EXPECT_EQ(r[1], LocalDate(after));  // the local day, not the UTC one
  EXPECT_EQ(r[2], "31.23,121.47");
  EXPECT_EQ(r[3], "1 Nanjing Rd <b>&");
  EXPECT_GE(r[4], LocalDateTime(before));
  EXPECT_LE(r[4], LocalDateTime(after));
  EXPECT_EQ(r[5], "NULL");
  EXPECT_EQ(r[6], "NULL");
  EXPECT_EQ(r[7], "NULL");
  EXPECT_EQ(r[8], "0");
  EXPECT_GE(r[9], LocalDateTime(before));
  EXPECT_LE(r[9], LocalDateTime(after));
}

// Each case is a day's clock requests; request i sends lat "lat<i>". Only
// the first clock-in and the first clock-out of the day count.
TEST_F(AttendanceTest, OnlyTheFirstClockInAndOutOfADayCount) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> types;
    std::string start_lat;  // "NULL" when no clock-in is kept
    std::string end_lat;
  };
  const Case cases[] = {
      {"in", {1}, "lat0", "NULL"},
      {"in twice", {1, 1}, "lat0", "NULL"},
      {"out first", {2}, "NULL", "lat0"},
      {"out then in", {2, 1}, "lat1", "lat0"},
      {"in, out, out, in", {1, 2, 2, 1}, "lat0", "lat1"},
      {"type 3 alone", {3}, "NULL", "NULL"},
      {"type 3 then in", {3, 1}, "lat1", "NULL"},
      {"in then type 3 and 0", {1, 3, 0}, "lat0", "NULL"},
  };
  std::int64_t uid = 100;
  for (const auto& c : cases) {
    ++uid;
    for (size_t i = 0; i < c.types.size(); ++i) {
      ExpectDoublyWrappedOk(Clock(uid, c.types[i], "lat" + std::to_string(i), "addr" + std::to_string(i)));
    }
    auto recs = Records(uid);
    ASSERT_EQ(recs.size(), 1u) << c.name;
    const auto& r = recs[0];
    EXPECT_EQ(r[2], c.start_lat) << c.name;
    EXPECT_EQ(r[3], c.start_lat == "NULL" ? "NULL" : "addr" + c.start_lat.substr(3)) << c.name;
    EXPECT_EQ(r[4] == "NULL", c.start_lat == "NULL") << c.name;
    EXPECT_EQ(r[5], c.end_lat) << c.name;
    EXPECT_EQ(r[6], c.end_lat == "NULL" ? "NULL" : "addr" + c.end_lat.substr(3)) << c.name;
    EXPECT_EQ(r[7] == "NULL", c.end_lat == "NULL") << c.name;
    EXPECT_EQ(r[8], "0") << c.name;
  }
}

// A start time at or before the epoch counts as not set; the record's other
// columns are written back as read.
TEST_F(AttendanceTest, StartTimeAtOrBeforeTheEpochIsOverwritten) {
  struct Case {
    std::string start_time;  // local wall time (UTC+8 in 1970 too)
    bool overwritten;
  };
  const Case cases[] = {
      {"1970-01-01 08:00:00", true},   // the epoch itself
      {"1970-01-01 07:59:59", true},
      {"1000-01-01 00:00:00", true},
      {"1970-01-01 08:00:01", false},  // one second after
  };
  const std::string today = LocalDate(platform::DateTime::Now());
  const std::string created = today + " 00:00:01";
  std::int64_t uid = 200;
  for (const auto& c : cases) {
    ++uid;
    InsertRecord(uid, today, created, "'" + c.start_time + "'");
    ExpectDoublyWrappedOk(Clock(uid, 1, "new-lat", "new-address"));
    auto recs = Records(uid);
    ASSERT_EQ(recs.size(), 1u) << c.start_time;
    const auto& r = recs[0];
    if (c.overwritten) {
      EXPECT_EQ(r[2], "new-lat") << c.start_time;
      EXPECT_EQ(r[3], "new-address") << c.start_time;
      EXPECT_EQ(r[4].substr(0, 10), today) << c.start_time;
    } else {
      EXPECT_EQ(r[2], "old-lat") << c.start_time;
      EXPECT_EQ(r[3], "old-address") << c.start_time;
      EXPECT_EQ(r[4], c.start_time) << c.start_time;
    }
    EXPECT_EQ(r[1], today);
    EXPECT_EQ(r[9], created) << "create_time is written back as read";
  }
}

TEST_F(AttendanceTest, ANewDayStartsANewRecord) {
  const std::string yesterday = LocalDate(DaysFromNow(-1));
  InsertRecord(9, yesterday, yesterday + " 09:00:00", "'" + yesterday + " 09:00:00'");
  ExpectDoublyWrappedOk(Clock(9, 1, "lat", "addr"));
  auto recs = Records(9);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0][2], "old-lat") << "yesterday's record is left alone";
  EXPECT_EQ(recs[1][1], LocalDate(platform::DateTime::Now()));
  EXPECT_EQ(recs[1][2], "lat");
}

// Refusals happen before the database is touched: with the table gone, a
// lookup would fail with the database's error instead.
TEST_F(AttendanceTest, BadClockRequestsAreRefusedBeforeAnyDatabaseAccess) {
  struct Case {
    std::string body;
    std::string token_claims;  // empty: a valid token of user 5
    std::string msg_prefix;
  };
  const Case cases[] = {
      {R"({"lat":"1","address":"a"})", "", "field type is not set"},
      {R"({"address":"a","type":1})", "", "field lat is not set"},
      {R"({"lat":"1","type":1})", "", "field address is not set"},
      {R"({})", "", "field lat is not set"},
      {R"({"lat":"1","address":"a","type":"1"})", "", "error: type mismatch for field type"},
      {"not json", "", "string: `"},
      // The caller is read first: a claim that cannot be converted fails
      // before the body is looked at.
      {R"({})", R"({"userId":1.5})", ""},
  };
  app_->Sql(std::string("rename table ") + kTable + " to attendance_hidden");
  for (const auto& c : cases) {
    const std::string token = c.token_claims.empty() ? app_->TokenFor(5) : app_->TokenWithClaims(c.token_claims);
    auto r = app_->PostJson("/api/user/punchClock", c.body, token);
    EXPECT_EQ(r.status, 200) << c.body;
    auto v = Json(r);
    ASSERT_TRUE(v.is_object()) << r.body;
    EXPECT_EQ(v.at("code"), 500) << r.body;
    EXPECT_TRUE(v.at("data").is_null()) << r.body;
    const std::string msg(v.at("msg").as_string());
    EXPECT_EQ(msg.rfind(c.msg_prefix, 0), 0u) << r.body;
    EXPECT_EQ(msg.find("attendance"), std::string::npos) << r.body;
    if (c.msg_prefix.empty()) {
      EXPECT_FALSE(msg.empty());
      EXPECT_EQ(msg.find("field"), std::string::npos) << r.body;
    }
  }
  app_->Sql(std::string("rename table attendance_hidden to ") + kTable);
  EXPECT_EQ(app_->Sql(std::string("select count(*) from ") + kTable), "0\n");

  // With the table still gone, a good request is answered with the error.
  app_->Sql(std::string("rename table ") + kTable + " to attendance_hidden");
  auto r = Clock(5, 1, "lat", "addr");
  app_->Sql(std::string("rename table attendance_hidden to ") + kTable);
  auto v = Json(r);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(v.at("code"), 500);
  EXPECT_NE(std::string(v.at("msg").as_string()).find(kTable), std::string::npos) << r.body;
  EXPECT_TRUE(v.at("data").is_null());
}

TEST_F(AttendanceTest, TodaysRecordShowsTheNewestLiveRecordCreatedToday) {
  auto get = [](std::int64_t uid) { return app_->Get("/api/user/punchClock/get_to_day", app_->TokenFor(uid)); };

  auto none = get(11);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, R"({"code":200,"msg":"","data":null})");

  // Another user's record and the caller's record of yesterday stay hidden.
  const std::string yesterday = LocalDate(DaysFromNow(-1));
  InsertRecord(11, yesterday, yesterday + " 23:59:59");
  ExpectDoublyWrappedOk(Clock(12, 1, "theirs", "theirs"));
  EXPECT_EQ(get(11).body, R"({"code":200,"msg":"","data":null})");

  ExpectDoublyWrappedOk(Clock(11, 2, "out-lat", "out <addr>"));
  auto one = get(11);
  EXPECT_EQ(one.status, 200);
  auto v = Json(one);
  EXPECT_EQ(v.at("code"), 200);
  EXPECT_EQ(v.at("msg"), "");
  ASSERT_TRUE(v.at("data").is_array()) << one.body;
  ASSERT_EQ(v.at("data").as_array().size(), 1u);
  const auto& row = v.at("data").as_array()[0].as_object();
  EXPECT_EQ(row.at("user_id"), 11);
  EXPECT_EQ(row.at("del_flag"), 0);
  EXPECT_EQ(row.at("end_lat"), "out-lat");
  EXPECT_EQ(row.at("end_address"), "out <addr>");
  EXPECT_NE(one.body.find(R"("out \u003caddr\u003e")"), std::string::npos) << one.body;
  EXPECT_TRUE(row.at("id").is_int64());
  EXPECT_FALSE(row.contains("start_lat")) << "NULL columns are left out";
  EXPECT_FALSE(row.contains("start_time"));
  const std::string today = LocalDate(platform::DateTime::Now());
  EXPECT_EQ(std::string(row.at("date").as_string()).substr(0, 10), today);
  EXPECT_EQ(std::string(row.at("create_time").as_string()).substr(0, 10), today);
}

// A record marked deleted is not shown, but clocking still finds it, updates
// it and leaves the mark.
TEST_F(AttendanceTest, DeletedRecordIsHiddenButStillClocked) {
  const std::string today = LocalDate(platform::DateTime::Now());
  InsertRecord(13, today, today + " 00:00:05", "NULL", 1);
  auto hidden = app_->Get("/api/user/punchClock/get_to_day", app_->TokenFor(13));
  EXPECT_EQ(hidden.body, R"({"code":200,"msg":"","data":null})");

  ExpectDoublyWrappedOk(Clock(13, 1, "in-lat", "in-addr"));
  auto recs = Records(13);
  ASSERT_EQ(recs.size(), 1u) << "no second record for the day";
  EXPECT_EQ(recs[0][2], "in-lat");
  EXPECT_NE(recs[0][4], "NULL");
  EXPECT_EQ(recs[0][8], "1") << "the mark stays";
  EXPECT_EQ(app_->Get("/api/user/punchClock/get_to_day", app_->TokenFor(13)).body,
            R"({"code":200,"msg":"","data":null})");
}

class AttendancePageTest : public AttendanceTest {
 protected:
  void SetUp() override {
    AttendanceTest::SetUp();
    // The caller (21) has 12 records, one per day of March 2023 from the 1st,
    // created at 09:00 except the 5th, created at 23:59:59; user 22 has
    // records on the same days.
    for (int d = 1; d <= 12; ++d) {
      char date[16];
      std::snprintf(date, sizeof date, "2023-03-%02d", d);
      const std::string created = std::string(date) + (d == 5 ? " 23:59:59" : " 09:00:00");
      InsertRecord(21, date, created);
      InsertRecord(22, date, created);
    }
  }
  static HttpReply Page(const std::string& query, std::int64_t uid = 21) {
    return app_->Get("/api/user/punchClock/page" + query, app_->TokenFor(uid));
  }
  // The create_time dates of a page's rows, in order.
  static std::vector<std::string> Days(const boost::json::value& v) {
    std::vector<std::string> days;
    for (const auto& row : v.at("data").at("content").as_array()) {
      EXPECT_EQ(row.at("user_id"), 21) << "a caller sees only their own records";
      days.push_back(std::string(row.at("create_time").as_string()).substr(0, 10));
    }
    return days;
  }
};

TEST_F(AttendancePageTest, PagesTheCallersRecords) {
  struct Case {
    std::string query;
    std::int64_t page, rows, total, pages;
    std::vector<std::string> days;
  };
  const Case cases[] = {
      // No keys: first page of 10, newest id first.
      {"",
       1,
       10,
       12,
       2,
       {"2023-03-12", "2023-03-11", "2023-03-10", "2023-03-09", "2023-03-08", "2023-03-07", "2023-03-06",
        "2023-03-05", "2023-03-04", "2023-03-03"}},
      {"?page=2&rows=10", 2, 10, 12, 2, {"2023-03-02", "2023-03-01"}},
      {"?page=abc&rows=3", 1, 3, 12, 4, {"2023-03-12", "2023-03-11", "2023-03-10"}},
      {"?rows=2&__sort__=create_time%20asc", 1, 2, 12, 6, {"2023-03-01", "2023-03-02"}},
      {"?rows=2&__sort__=create_time%20DESC,%20id%20asc", 1, 2, 12, 6, {"2023-03-12", "2023-03-11"}},
      // Not an acceptable sort order: replaced by id desc.
      {"?rows=2&__sort__=create_time%20asc;%20delete%20from%20vorlix_user", 1, 2, 12, 6,
       {"2023-03-12", "2023-03-11"}},
      {"?rows=2&__sort__=(select%201)", 1, 2, 12, 6, {"2023-03-12", "2023-03-11"}},
      // The end bound is the last second of the day: the 5th's 23:59:59
      // record is in, the 6th is out.
      {"?date_sta=2023-03-04&date_end=2023-03-05", 1, 10, 2, 1, {"2023-03-05", "2023-03-04"}},
      {"?date_end=2023-03-02", 1, 10, 2, 1, {"2023-03-02", "2023-03-01"}},
      {"?date_sta=2023-03-11%2009:00:01", 1, 10, 1, 1, {"2023-03-12"}},
      {"?page=5&rows=10", 5, 10, 0, 0, {}},
  };
  for (const auto& c : cases) {
    auto r = Page(c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    auto v = Json(r);
    ASSERT_EQ(v.at("code"), 200) << c.query << " " << r.body;
    EXPECT_EQ(v.at("msg"), "");
    const auto& d = v.at("data");
    EXPECT_EQ(d.at("page"), c.page) << c.query;
    EXPECT_EQ(d.at("rows"), c.rows) << c.query;
    EXPECT_EQ(d.at("totalSize"), c.total) << c.query;
    EXPECT_EQ(d.at("totalPageSize"), c.pages) << c.query;
    EXPECT_EQ(Days(v), c.days) << c.query;
  }
  // The refused sort order did not run.
  EXPECT_EQ(app_->Sql("select count(*) from vorlix_acquirer_attendance_record"), "24\n");
}

TEST_F(AttendancePageTest, OtherUsersSeeTheirOwnRecords) {
  auto v = Json(Page("?rows=50", 22));
  ASSERT_EQ(v.at("code"), 200);
  EXPECT_EQ(v.at("data").at("totalSize"), 12);
  for (const auto& row : v.at("data").at("content").as_array()) {
    EXPECT_EQ(row.at("user_id"), 22);
  }
  auto none = Json(Page("", 23));
  EXPECT_EQ(none.at("data").at("totalSize"), 0);
  EXPECT_TRUE(none.at("data").at("content").as_array().empty());
}

TEST_F(AttendancePageTest, DateEndMustBeACalendarDate) {
  struct Case {
    std::string date_end;  // as sent (URL-encoded where needed)
    std::string value;     // as the message must quote it
  };
  const Case cases[] = {
      {"2023-02-29", "2023-02-29"},  // not a leap year
      {"2023-04-31", "2023-04-31"},  // a 30-day month
      {"2023-13-01", "2023-13-01"},
      {"2023-00-10", "2023-00-10"},
      {"2023-03-00", "2023-03-00"},
      {"2023-03-05x", "2023-03-05x"},
      {"2023-03-05%2023:59:59", "2023-03-05 23:59:59"},
      {"%202023-03-05", " 2023-03-05"},
      {"2023-3-5", "2023-3-5"},
      {"yesterday", "yesterday"},
  };
  for (const auto& c : cases) {
    auto r = Page("?date_end=" + c.date_end);
    EXPECT_EQ(r.status, 200) << c.date_end;
    auto v = Json(r);
    EXPECT_EQ(v.at("code"), 500) << c.date_end << " " << r.body;
    EXPECT_TRUE(v.at("data").is_null()) << r.body;
    const std::string msg(v.at("msg").as_string());
    EXPECT_NE(msg.find("\"" + c.value + "\""), std::string::npos) << msg;
  }
  // 2024 is a leap year; every record of March 2023 is before its end.
  auto leap = Json(Page("?date_end=2024-02-29"));
  EXPECT_EQ(leap.at("code"), 200);
  EXPECT_EQ(leap.at("data").at("totalSize"), 12);
}

}  // namespace
