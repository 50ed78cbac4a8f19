/*
 * Lists a page of the caller's attendance records by date range, paging and sort order. The end
 * date is checked and stretched to the last second of its day before the parameters reach the
 * shared page search; the user id comes from the token, not from the query.
 */
#include "internal/logic/user/punch_clock_page_logic.h"

#include <chrono>
#include <cstdint>

#include "internal/svc/service_context.h"
#include "internal/utils/page_search.h"
#include "internal/utils/sort_order.h"
#include "model/page_lists.h"
#include "platform/sql/template.h"

namespace logic {

namespace {

// Reads n decimal digits starting at position at into out, and stops with false at the first other
// character. The caller must make sure that s holds at + n characters.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

platform::Result<std::string> AttendanceEndBound(std::string_view date) {
  if (date.empty()) {
    return std::string();
  }
  const std::string quoted = "date_end \"" + std::string(date) + "\"";
  int year = 0, month = 0, day = 0;
  // The length test comes first, so the indexing and the Digits calls after it stay inside the
  // text.
  if (date.size() < 10 || date[4] != '-' || date[7] != '-' || !Digits(date, 0, 4, year) ||
      !Digits(date, 5, 2, month) || !Digits(date, 8, 2, day)) {
    return platform::Fail(quoted + ": not a date of the form YYYY-MM-DD");
  }
  // "2024-05-01 10:00:00" fails here; the time added at the end would otherwise follow the one
  // already in the text.
  if (date.size() > 10) {
    return platform::Fail(quoted + ": extra text after the date: \"" + std::string(date.substr(10)) + "\"");
  }
  if (month < 1 || month > 12) {
    return platform::Fail(quoted + ": month out of range");
  }
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // ok() checks the day against the month's length, leap years included: 2024-02-29 passes,
  // 2023-02-29 fails.
  if (!ymd.ok()) {
    return platform::Fail(quoted + ": day out of range");
  }
  return std::string(date) + " 23:59:59";
}

utils::Response PunchClockPageLogic::PunchClockPage(const platform::http::Request& r) const {
  const std::int64_t user_id = svc_.GetUserIdByJwt(ctx_);
  auto end = AttendanceEndBound(r.Query("date_end"));
  if (!end) {
    return utils::ReturnHTTPFail(end.error());
  }
  platform::sql::Params params = {
      {"page", utils::QueryInt(r.Query("page"))},
      {"rows", utils::QueryInt(r.Query("rows"))},
      {model::kPageCreateTimeSta, r.Query("date_sta")},
      {model::kPageCreateTimeEnd, *end},
      {model::kPageUserId, std::to_string(user_id)},
      {model::kPageSort, utils::ValidSortOrder(r.Query("__sort__"), model::kAttendanceSortColumns)},
  };
  auto page = utils::PageSearch(svc_.DB, model::kAttendancePageTable, model::kPageOperation,
                                 model::kAttendancePageTable, params);
  if (!page) {
    return utils::ReturnHTTPFail(page.error());
  }
  return utils::ReturnHTTPSuccess(*page);
}

}  // namespace logic
