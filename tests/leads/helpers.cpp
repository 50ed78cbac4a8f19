/*
 * Helpers that seed part-time rows, build local date-time strings and reduce replies or query
 * output to one value. The date helpers share one path, with today being zero days ago, and
 * AddPartTime uses it for its default creation time.
 */
#include "tests/leads/helpers.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/utils/utils.h"
#include "platform/base/datetime.h"

namespace leadtest {

boost::json::value Json(const testsupport::HttpReply& reply) {
  // The error code overload keeps a bad body from throwing; the test is marked failed and the
  // caller gets a null value.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(reply.body, ec);
  EXPECT_FALSE(ec) << "not JSON: " << reply.body;
  return v;
}

std::string LocalDaysAgo(int days, const std::string& hh_mm_ss) {
  platform::DateTime midnight = utils::GetTimeYmd();
  // Noon of the wanted day, so that the step never crosses two dates.
  platform::DateTime noon(midnight.tp + std::chrono::hours(12) - std::chrono::hours(24) * days);
  return platform::FormatLocalDate(noon) + " " + hh_mm_ss;
}

std::string LocalToday(const std::string& hh_mm_ss) { return LocalDaysAgo(0, hh_mm_ss); }

void AddPartTime(const testsupport::TestApp& app, std::int64_t user_id, std::int64_t check_state,
                 const std::string& mk_id, std::int64_t del_flag, std::int64_t target,
                 const std::string& create_time) {
  // An empty create_time means today at 09:00:00.
  const std::string created = create_time.empty() ? LocalToday() : create_time;
  // Text values are quoted but not escaped, so mk_id and create_time must not contain a single
  // quote.
  app.Sql("INSERT INTO vorlix_mkt_part_time_user (user_id, del_flag, name, check_state, create_time, target, mk_id) "
          "VALUES (" +
          std::to_string(user_id) + ", " + std::to_string(del_flag) + ", 'p', " + std::to_string(check_state) +
          ", '" + created + "', " + std::to_string(target) + ", '" + mk_id + "')");
}

std::string One(const testsupport::TestApp& app, const std::string& sql) {
  std::string out = app.Sql(sql);
  // Columns end in a tab and rows in a newline: "a\tb\n" gives "a", and an empty result gives "".
  auto end = out.find_first_of("\t\n");
  return end == std::string::npos ? out : out.substr(0, end);
}

}  // namespace leadtest
