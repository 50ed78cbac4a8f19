// Local days when the process's zone (TZ) and the DSN's loc differ: the
// attendance record of a day, today's record and the lead form's one lead per
// phone and day, through HTTP against MariaDB.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/base/datetime.h"
#include "platform/sql/zone.h"
#include "tests/appsupport/app.h"

namespace {

using platform::DateTime;
using testsupport::HttpReply;
using testsupport::TestApp;

constexpr char kOk[] = R"({"code":200,"msg":"","data":{"code":200,"msg":"","data":"ok"}})";
constexpr char kSubmittedToday[] = "你今天已提交过信息，感谢你的填写";

// The process zone for the life of the object.
class ProcessZone {
 public:
  explicit ProcessZone(const std::string& tz) {
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
    }
    Set(tz);
  }
  ~ProcessZone() { Set(old_); }
  static void Set(const std::string& tz) {
    setenv("TZ", tz.c_str(), 1);
    tzset();
  }

 private:
  std::string old_ = "Asia/Shanghai";
};

// Today in the process zone: its date and its first and last instants, by
// the calendar (not "midnight + 24 h").
struct Day {
  std::string date;
  DateTime start, end;
};
Day LocalToday() {
  DateTime now = DateTime::Now();
  platform::LocalParts p = platform::ToLocal(now);
  Day d;
  d.date = platform::FormatLocalDate(now);
  d.start = platform::FromLocal(p.year, p.month, p.day);
  platform::LocalParts n = platform::ToLocal(DateTime(d.start.tp + std::chrono::hours(30)));
  d.end = platform::FromLocal(n.year, n.month, n.day);
  return d;
}

// A POSIX TZ (UTC-5, summer time UTC-4) whose summer time ends or starts
// today, so that today has 25 or 23 hours.
std::string ZoneChangingToday() {
  ProcessZone probe("UTC");
  std::tm tm{};
  std::time_t now = std::time(nullptr);
  gmtime_r(&now, &tm);
  std::vector<std::string> candidates;
  for (int yday : {tm.tm_yday, tm.tm_yday + 1, tm.tm_yday - 1}) {
    if (yday > 0 && yday < 365) {
      candidates.push_back(fmt::format("VST5VDT,0/12,{}/2", yday));  // summer time ends today
    }
  }
  candidates.push_back("VST5VDT,0/2,300/2");  // 1 January: summer time starts today
  for (const auto& tz : candidates) {
    ProcessZone::Set(tz);
    Day d = LocalToday();
    if (d.end.tp - d.start.tp != std::chrono::hours(24)) {
      return tz;
    }
  }
  ADD_FAILURE() << "no zone with a daylight-saving change today";
  return "UTC";
}

// A POSIX TZ (UTC-5, summer time UTC-4) whose summer time starts today at
// midnight, so that today's first instant is 01:00 (as in Santiago or Cairo).
std::string ZoneSkippingMidnightToday() {
  std::time_t now = std::time(nullptr);
  for (int back : {0, 1}) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    int yday = utc.tm_yday - back;
    if (yday < 0) {
      continue;
    }
    std::string tz = fmt::format("VST5VDT,{}/0,{}/2", yday, (yday + 180) % 365);
    ProcessZone::Set(tz);
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_yday == yday) {
      return tz;
    }
  }
  return "VST5VDT,0/0,300/2";  // 1 January: summer time starts at midnight
}

// Wall time text of an instant in the DSN's zone, as the column holds it.
std::string WallIn(const std::string& loc, const DateTime& t) {
  auto zone = platform::sql::Zone::Load(loc);
  EXPECT_TRUE(zone.has_value()) << loc;
  platform::sql::WallTime w = zone->ToWall(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", w.year, w.month, w.day, w.hour, w.minute, w.second);
}

boost::json::value Json(const HttpReply& r) {
  boost::system::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  EXPECT_FALSE(ec) << r.body;
  return v;
}

std::string LeadForm(const std::string& phone) {
  return R"({"name":"n","age_group":3,"stu_link_person":"p","stu_phone":")" + phone +
         R"(","sch_id":101,"address":"a","user_id":42})";
}

struct Case {
  const char* name;
  std::string tz;  // empty: ZoneChangingToday(); "midnight": ZoneSkippingMidnightToday()
  std::string loc;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LocalDays : public ::testing::TestWithParam<Case> {};

// Each pair of zones runs a day of one caller and one phone: clock-in and
// clock-out go into one record of the local day, today's record shows it,
// and a phone seen today is refused; the day's edges are its first and last
// instants in the process zone, whatever zone the DSN stores date-times in.
TEST_P(LocalDays, ADayIsTheProcessZonesCalendarDayInEveryStatement) {
  const Case& c = GetParam();
  ProcessZone zone(c.tz.empty()           ? ZoneChangingToday()
                   : c.tz == "midnight" ? ZoneSkippingMidnightToday()
                                        : c.tz);
  testsupport::AppOptions options;
  options.dsn_params = "&loc=" + c.loc;
  TestApp app(options);
  const Day today = LocalToday();
  if (c.tz.empty()) {
    ASSERT_NE(today.end.tp - today.start.tp, std::chrono::hours(24));
  }
  // The day's first instant is today's and the second before it yesterday's,
  // also when midnight itself is skipped.
  ASSERT_EQ(platform::FormatLocalDate(today.start), today.date);
  ASSERT_NE(platform::FormatLocalDate(DateTime(today.start.tp - std::chrono::seconds(1))), today.date);
  auto clock = [&](std::int64_t uid, int type) {
    return app.PostJson("/api/user/punchClock", R"({"lat":"1,2","address":"here","type":)" + std::to_string(type) + "}",
                        app.TokenFor(uid));
  };
  auto get_today = [&](std::int64_t uid) {
    return Json(app.Get("/api/user/punchClock/get_to_day", app.TokenFor(uid)));
  };

  // Clock-in, clock-out and clock-in again: one record of today.
  EXPECT_EQ(clock(7, 1).body, kOk);
  EXPECT_EQ(clock(7, 2).body, kOk);
  EXPECT_EQ(clock(7, 1).body, kOk);
  EXPECT_EQ(app.Sql("select date, start_time is not null, end_time is not null from "
                    "vorlix_acquirer_attendance_record where user_id = 7"),
            today.date + "\t1\t1\n");

  auto shown = get_today(7);
  ASSERT_TRUE(shown.at("data").is_array()) << shown;
  ASSERT_EQ(shown.at("data").as_array().size(), 1u);
  const auto& row = shown.at("data").as_array()[0].as_object();
  EXPECT_EQ(std::string(row.at("date").as_string()).substr(0, 10), today.date) << row;
  EXPECT_EQ(std::string(row.at("create_time").as_string()).substr(0, 10), today.date) << row;
  EXPECT_TRUE(row.contains("start_time") && row.contains("end_time")) << row;

  // Records created at the day's edges (another user each).
  struct Edge {
    std::int64_t uid;
    DateTime created;
    bool today;
  };
  const std::chrono::seconds second(1);
  const Edge edges[] = {
      {21, DateTime(today.start.tp - second), false},
      {22, today.start, true},
      {23, DateTime(today.end.tp - second), true},
      {24, today.end, false},
  };
  for (const auto& e : edges) {
    app.Sql(fmt::format("insert into vorlix_acquirer_attendance_record (user_id, date, del_flag, create_time) "
                        "values ({}, '{}', 0, '{}')",
                        e.uid, platform::FormatLocalDate(e.created), WallIn(c.loc, e.created)));
    auto v = get_today(e.uid);
    EXPECT_EQ(v.at("data").is_array(), e.today) << e.uid << " " << v;
  }

  // The lead form: a phone once a day; a lead of yesterday's last second
  // does not count, one of today's last second does.
  app.Sql("insert into vorlix_mkt_part_time_user (user_id, del_flag, name, check_state, mk_id) values "
          "(42, 0, 'p', 57, 'mk-42')");
  auto form = [&](const std::string& phone) { return Json(app.PostJson("/api/v1/acquirer_student/add", LeadForm(phone))); };
  EXPECT_EQ(form("13900000001").at("code"), 200);
  auto again = form("13900000001");
  EXPECT_EQ(again.at("code"), 500);
  EXPECT_EQ(again.at("msg"), kSubmittedToday);
  for (const auto& e : edges) {
    const std::string phone = "1390000" + std::to_string(e.uid);
    app.Sql(fmt::format("insert into vorlix_acquirer_student (stu_phone, user_id, create_time, del_flag) values "
                        "('{}', 99, '{}', 0)",
                        phone, WallIn(c.loc, e.created)));
    auto v = form(phone);
    EXPECT_EQ(v.at("code"), e.today ? 500 : 200) << phone << " " << v;
  }
  EXPECT_EQ(app.Sql("select count(*) from vorlix_acquirer_student where stu_phone = '13900000001'"), "1\n");

  // The lead list up to today ends at today's last second, however long the
  // day (its dates are compared as wall text, so where loc is the process's
  // zone).
  if (c.loc == "Local") {
    for (const auto& e : edges) {
      app.Sql(fmt::format("insert into vorlix_acquirer_student (stu_phone, user_id, create_time, del_flag) values "
                          "('{}', 51, '{}', 0)",
                          e.uid, WallIn(c.loc, e.created)));
    }
    auto listed = Json(app.Get("/api/v1/acquirer_student/page?create_time_sta=" + today.date +
                                   "&create_time_end=" + today.date + "&__sort__=stu_phone",
                               app.TokenFor(51)));
    std::string phones;
    for (const auto& row : listed.at("data").at("content").as_array()) {
      phones += std::string(row.at("stu_phone").as_string()) + " ";
    }
    EXPECT_EQ(phones, "22 23 ") << listed;
  }

  // The recruiter's totals count the applications created today: the one
  // made above now, and those of the day's edges that fall in it.
  app.Sql(fmt::format("update vorlix_mkt_part_time_user set create_time = '{}' where user_id = 42",
                      WallIn(c.loc, DateTime::Now())));
  int in_day = 1;
  for (const auto& e : edges) {
    app.Sql(fmt::format("insert into vorlix_mkt_part_time_user (user_id, del_flag, name, check_state, create_time) "
                        "values (42, 0, 'edge', 54, '{}')",
                        WallIn(c.loc, e.created)));
    in_day += e.today ? 1 : 0;
  }
  auto totals = Json(app.Get("/api/v1/acquirer_student/total", app.TokenFor(42)));
  EXPECT_EQ(totals.at("data").at("today_total"), in_day) << totals;
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LocalDays,
    ::testing::Values(Case{"LosAngelesProcessUtcDsn", "America/Los_Angeles", "UTC"},
                      Case{"UtcProcessShanghaiDsn", "UTC", "Asia/Shanghai"},
                      Case{"ShanghaiProcessUtcDsn", "Asia/Shanghai", "UTC"},
                      // 25 hours apart: the two dates differ at every hour.
                      Case{"KiritimatiProcessPagoPagoDsn", "Pacific/Kiritimati", "Pacific/Pago_Pago"},
                      Case{"DaylightSavingChangeTodayUtcDsn", "", "UTC"},
                      Case{"DaylightSavingChangeTodayLocalDsn", "", "Local"},
                      Case{"SummerTimeFromMidnightTodayUtcDsn", "midnight", "UTC"},
                      Case{"ShanghaiProcessLocalDsn", "Asia/Shanghai", "Local"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
