#pragma once

#include <string_view>

// Fixed texts of enrolment.
namespace logic::acquirer {

inline constexpr std::string_view kMsgAlreadyEnrolled = "已录入成功, 请勿重复操作";

}  // namespace logic::acquirer
