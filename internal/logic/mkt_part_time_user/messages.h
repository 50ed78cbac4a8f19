#pragma once

#include <string_view>

// Fixed texts of the part-time application routes. The two "not applied"
// texts differ on purpose: the update route's has no exclamation mark.
namespace logic::mkt_part_time_user {

inline constexpr std::string_view kMsgWaitingReview = "你的申请兼职人员的个人信息已提交，请等待审核！";
// The reviewer's note follows directly.
inline constexpr std::string_view kMsgRejectedReason = "你的申请兼职人员的个人信息不通过原因：";
inline constexpr std::string_view kMsgAlreadyPartTime = "你已经是兼职人员：";
inline constexpr std::string_view kMsgNotAppliedUpdate = "你还没有申请成为兼职人员";
inline constexpr std::string_view kMsgNotAppliedGet = "你还没有申请成为兼职人员！";

}  // namespace logic::mkt_part_time_user
