#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace utils {

// The order used when a client's sort order is empty or not acceptable.
inline constexpr std::string_view kDefaultSortOrder = "id desc";

// Columns a client may sort the attendance page by.
inline constexpr std::array<std::string_view, 11> kAttendanceSortColumns = {
    "id",     "user_id",     "date",     "start_lat",   "start_address", "start_time",
    "end_lat", "end_address", "end_time", "create_time", "del_flag"};

// Columns a client may sort the lead page by.
inline constexpr std::array<std::string_view, 17> kLeadSortColumns = {
    "id",      "stu_link_person", "stu_phone",         "create_time", "check_time",
    "check_by", "mk_id",          "user_id",           "address",     "check_state",
    "part_time_user_id", "stu_name", "age_group",      "sch_id",      "del_flag",
    "network_detail_id", "active_id"};

// The sort order is written into SQL text, so it is kept only when it is one
// or more comma-separated terms (blanks allowed around them), each a column
// name of the list optionally followed by blanks and asc or desc in any letter case.
// Anything else gives kDefaultSortOrder. An accepted value is returned as is.
std::string ValidSortOrder(std::string_view sort, std::span<const std::string_view> columns);

}  // namespace utils
