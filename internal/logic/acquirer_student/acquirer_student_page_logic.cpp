/*
 * Builds one page of the caller's leads and fills in school names. The end date is widened to the
 * last second of its day, the query parameters go to a paged search, and the ERP's school list is
 * then joined in memory onto the rows through their sch_id. A bad date or a failed search ends the
 * request without data, while a failed school lookup still returns the rows.
 */
#include "internal/logic/acquirer_student/acquirer_student_page_logic.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "internal/logic/acquirer_student/messages.h"
#include "internal/svc/service_context.h"
#include "internal/utils/page_search.h"
#include "internal/utils/sort_order.h"
#include "model/page_lists.h"
#include "platform/base/datetime.h"
#include "platform/log/log.h"
#include "platform/sql/template.h"
#include "transform/transform.pb.h"
#include "transformclient/transform.h"

namespace logic {

namespace {

// The caller must make sure that at + n lies within s, as there is no bounds check here.
bool AllDigits(std::string_view s, std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
  }
  return true;
}

// Expects characters already accepted by AllDigits; at most four are read here, so the int cannot
// overflow.
int Digits(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

platform::Result<std::string> EndOfDay(std::string_view date) {
  if (date.empty()) {
    return std::string();
  }
  const std::string quoted = "parsing time \"" + std::string(date) + "\"";
  // The length test comes first because the indexing and AllDigits after it rely on ten characters
  // being present.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !AllDigits(date, 0, 4) ||
      !AllDigits(date, 5, 2) || !AllDigits(date, 8, 2)) {
    return platform::Fail(quoted + " as \"2006-01-02\": not a year-month-day date");
  }
  const int year = Digits(date, 0, 4);
  const int month = Digits(date, 5, 2);
  const int day = Digits(date, 8, 2);
  if (month < 1 || month > 12) {
    return platform::Fail(quoted + ": month out of range");
  }
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // ok() knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 fails.
  if (day < 1 || !ymd.ok()) {
    return platform::Fail(quoted + ": day out of range");
  }
  // The second before the next day's first, by the calendar: a day with a
  // daylight-saving change is not 86400 s long.
  const std::chrono::year_month_day next{std::chrono::sys_days{ymd} + std::chrono::days{1}};
  const platform::DateTime next_start =
      platform::FromLocal(static_cast<int>(next.year()), static_cast<int>(static_cast<unsigned>(next.month())),
                          static_cast<int>(static_cast<unsigned>(next.day())));
  platform::DateTime last(next_start.tp - std::chrono::seconds(1));
  return platform::FormatLocalDateTime(last);
}

utils::Response AcquirerStudentPageLogic::AcquirerStudentPage(const platform::http::Request& r) const {
  // An absent or empty end date yields an empty string, not an error; a malformed one is refused
  // before any query runs.
  auto end = EndOfDay(r.Query("create_time_end"));
  if (!end) {
    return utils::ReturnHTTPFail(end.error());
  }
  const std::int64_t user_id = svc_.GetUserIdByJwt(ctx_);

  platform::sql::Params params = {
      {model::kPageCreateTimeSta, r.Query("create_time_sta")},
      {model::kPageCreateTimeEnd, *end},
      {"page", utils::QueryInt(r.Query("page"))},
      {"rows", utils::QueryInt(r.Query("rows"))},
      {model::kPageCheckState, r.Query("check_state")},
      {model::kPageSort, utils::ValidSortOrder(r.Query("__sort__"), model::kLeadSortColumns)},
      {model::kPageUserId, std::to_string(user_id)},
  };
  auto page = utils::PageSearch(svc_.DB, model::kLeadPageTable, model::kPageOperation, model::kLeadPageTable, params);
  if (!page) {
    VX_LOG_ERROR_CTX(ctx_, "{}", page.error().message());
    return utils::ReturnHTTPFail(page.error());
  }

  auto schools = svc_.Transformer->GetErpSchool(ctx_, transform::Empty());
  if (!schools) {
    VX_LOG_ERROR_CTX(ctx_, "{}", schools.error().message());
    // The envelope reports the failure but still carries the page, whose rows then lack sch_name.
    utils::Response failed = utils::ReturnHTTPFail(schools.error());
    failed.SetData(*page);
    return failed;
  }
  platform::sql::RowSet& rows = page->Content;
  if (!rows.empty()) {
    // The schools by id, and of one id the earliest in the list first: the
    // one a walk of the list in order finds.
    std::vector<std::pair<std::int64_t, int>> by_id;
    by_id.reserve(static_cast<std::size_t>(schools->school_size()));
    for (int i = 0; i < schools->school_size(); ++i) {
      by_id.emplace_back(schools->school(i).id(), i);
    }
    // Pairs order by id, then by list index, so duplicates of an id stay in list order.
    std::sort(by_id.begin(), by_id.end());
    // The columns named sch_id, the later first: of two, a row's is the
    // later one that is not NULL.
    std::vector<std::size_t> sch_cols;
    for (std::size_t c = rows.columns().size(); c-- > 0;) {
      if (rows.columns()[c] == "sch_id") {
        sch_cols.push_back(c);
      }
    }
    std::size_t sch_name = platform::sql::RowSet::kNoColumn;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::int64_t* sch_id = nullptr;
      for (std::size_t c : sch_cols) {
        if (const platform::sql::Cell& cell = rows.cell(r, c)) {
          // A non-NULL cell that is not an int64 gives a null pointer and still ends the search,
          // so the row gets no name.
          sch_id = std::get_if<std::int64_t>(&*cell);
          break;
        }
      }
      if (sch_id == nullptr) {
        continue;
      }
      // Index -1 sorts before every real index, so the search lands on the earliest entry of the
      // id: with (7,2) and (7,5), looking for (7,-1) finds (7,2).
      auto named = std::lower_bound(by_id.begin(), by_id.end(), std::pair<std::int64_t, int>(*sch_id, -1));
      if (named == by_id.end() || named->first != *sch_id) {
        continue;
      }
      // The column is added at the first match only, so a page without a matching school has no
      // sch_name. sch_id points into a cell and is last read before the row set changes here.
      if (sch_name == platform::sql::RowSet::kNoColumn) {
        sch_name = rows.AddColumn("sch_name");
      }
      rows.cell(r, sch_name) = schools->school(named->second).name();
    }
  }
  return utils::ReturnHTTPSuccess(*page);
}

}  // namespace logic
