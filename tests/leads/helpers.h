#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <string>

#include "tests/appsupport/app.h"

// Small helpers shared by the lead route tests.
namespace leadtest {

// The reply body as JSON (a failed parse fails the test).
boost::json::value Json(const testsupport::HttpReply& reply);

// Local date-times as the tables hold them: today at the given time, or days
// before today ("2024-03-05 09:00:00").
std::string LocalToday(const std::string& hh_mm_ss = "09:00:00");
std::string LocalDaysAgo(int days, const std::string& hh_mm_ss = "09:00:00");

// A part-time row for user_id.
void AddPartTime(const testsupport::TestApp& app, std::int64_t user_id, std::int64_t check_state,
                 const std::string& mk_id = "mk-1", std::int64_t del_flag = 0, std::int64_t target = 0,
                 const std::string& create_time = "");

// One value of the first row of a query ("NULL" for SQL NULL), trimmed.
std::string One(const testsupport::TestApp& app, const std::string& sql);

}  // namespace leadtest
