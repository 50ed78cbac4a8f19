#pragma once

#include <cstdint>
#include <string_view>

// Fixed texts and values of the lead routes.
namespace logic::acquirer_student {

inline constexpr std::string_view kMsgSubmittedToday = "你今天已提交过信息，感谢你的填写";
inline constexpr std::string_view kMsgInvalidQrCode = "无效二维码";

// The channel of a lead whose form names no network.
inline constexpr std::int64_t kDefaultNetworkDetailId = 1058;

inline constexpr std::string_view kLeadTable = "vorlix_acquirer_student";
inline constexpr std::string_view kPartTimeTable = "vorlix_mkt_part_time_user";

// The totals' statements (also sent by the benchmark's direct load).
inline constexpr std::string_view kCountByState =
    "\n\t\t\t\tSELECT\n    \t\t\t\t\tcount(*) total ,check_state\n\t\t\t\tFROM\n   \t\t\t\t\t\t "
    "vorlix_mkt_part_time_user\n\t\t\t\tWHERE\n\t\t\t\t\t\t del_flag = 0\n\t\t\t\t\t\tand user_id = "
    "?\n\t\t\t\tGROUP BY   check_state";
inline constexpr std::string_view kCountToday =
    "\n\t\t\t\tSELECT\n    \t\t\t\t\tcount(*) total\n\t\t\t\tFROM\n   \t\t\t\t\t\t "
    "vorlix_mkt_part_time_user\n\t\t\t\tWHERE\n\t\t\t\t\t\t del_flag = 0\n\t\t\t\t\t\tand user_id = "
    "?\n\t\t\t\t\t\tand  create_time  between ? and ?";

}  // namespace logic::acquirer_student
