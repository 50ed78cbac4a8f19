#pragma once

#include <cstdint>
#include <string_view>

// Fixed texts and values of the lead routes.
namespace logic::acquirer_student {

inline constexpr std::string_view kMsgSubmittedToday = "你今天已提交过信息，感谢你的填写";
inline constexpr std::string_view kMsgInvalidQrCode = "无效二维码";

// The channel of a lead whose form names no network.
inline constexpr std::int64_t kDefaultNetworkDetailId = 1058;

}  // namespace logic::acquirer_student
