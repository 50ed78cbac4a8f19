#pragma once

#include <string_view>
#include <vector>

#include "model/records.h"
#include "platform/base/record.h"

// The table parts of the two paged lists: the table that names their
// templates, the columns a client may sort by (every column of the table's
// record) and the keys of their filters in the templates' parameter map.
namespace model {

// The column keys of a record in field order. The views point into the
// record's one description, which lives as long as the process.
template <class T>
std::vector<std::string_view> ColumnKeys() {
  std::vector<std::string_view> out;
  for (const auto& f : platform::Fields<T>()) {
    out.push_back(f.key);
  }
  return out;
}

inline constexpr std::string_view kAttendancePageTable = "vorlix_acquirer_attendance_record";
inline constexpr std::string_view kLeadPageTable = "vorlix_acquirer_student";
// Both lists are the table's "page" operation.
inline constexpr std::string_view kPageOperation = "page";

inline const std::vector<std::string_view> kAttendanceSortColumns = ColumnKeys<VorlixAcquirerAttendanceRecord>();
inline const std::vector<std::string_view> kLeadSortColumns = ColumnKeys<VorlixAcquirerStudent>();

// Filter keys of the parameter map, beside "page" and "rows".
inline constexpr char kPageCreateTimeSta[] = "create_time_sta";
inline constexpr char kPageCreateTimeEnd[] = "create_time_end";
inline constexpr char kPageUserId[] = "user_id";
inline constexpr char kPageCheckState[] = "check_state";
inline constexpr char kPageSort[] = "__sort__";

}  // namespace model
