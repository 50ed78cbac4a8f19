#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/sql/orm.h"
#include "platform/sql/template.h"
#include "platform/sql/value.h"

namespace utils {

// The largest page served; a larger "rows" is served as this many.
inline constexpr std::int64_t kMaxRows = 1000;

// One page of a list.
struct PageResult {
  std::int64_t Page = 0;           // the page used (1 when asked for 0)
  std::int64_t Rows = 0;           // rows per page used (10 for 0, at most kMaxRows)
  std::int64_t TotalSize = 0;      // rows of the whole list; 0 for an empty page
  std::int64_t TotalPageSize = 0;  // pages; 0 for an empty page
  platform::sql::RowSet Content;

  // {"page":..,"rows":..,"totalSize":..,"totalPageSize":..,"content":[..]}
  void WriteJson(platform::json::Writer& w) const;
};

// A row as a JSON object, keys in byte order: integers and decimals as
// numbers, texts as strings, date-times as RFC 3339 text; NULL columns are
// absent from the row and so from the object.
void WriteRowJson(platform::json::Writer& w, const platform::sql::Row& row);

// Fetches one page through the templates "<controller>_<operation>_select.tpl"
// (the rows) and "<controller>_<operation>_count.tpl" (one row, column
// "records"), rendered with params as data. Reads "page" and "rows" (integers;
// anything else counts as 0) and writes "offset", "ge" (raw ">="), "le" (raw
// "<=") and, when rows is 0, "rows" = 10 (over kMaxRows, kMaxRows) into
// params; the caller's map keeps them. A failure is printed as one line on standard output and returned.
// table is accepted for the callers' symmetry and not used.
//
//   platform::sql::Params p = {{"page", page}, {"rows", rows}, {"user_id", uid}, ...};
//   auto result = utils::PageSearch(svc.DB, "vorlix_acquirer_student", "page",
//                                   "vorlix_acquirer_student", p);
platform::Result<PageResult> PageSearch(const platform::sql::Engine& engine, std::string_view controller,
                                        std::string_view operation, std::string_view table,
                                        platform::sql::Params& params);

// "page" and "rows" of a paged list's query: an optional sign and decimal
// digits; anything else (empty text, letters, beyond 64 bits) reads as 0.
std::int64_t QueryInt(std::string_view text);

}  // namespace utils
