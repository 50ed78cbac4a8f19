#pragma once

#include <span>
#include <string>
#include <string_view>

#include "model/page_lists.h"

namespace utils {

// The order used when a client's sort order is empty or not acceptable.
inline constexpr std::string_view kDefaultSortOrder = "id desc";

// Columns a client may sort the attendance and the lead page by: those of
// the list's table, as its record describes them.
using model::kAttendanceSortColumns;
using model::kLeadSortColumns;

// The sort order is written into SQL text, so it is kept only when it is one
// or more comma-separated terms (blanks allowed around them), each a column
// name of the list optionally followed by blanks and asc or desc in any letter case.
// Anything else gives kDefaultSortOrder. An accepted value is returned as is.
std::string ValidSortOrder(std::string_view sort, std::span<const std::string_view> columns);

}  // namespace utils
