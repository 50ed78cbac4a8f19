#pragma once

#include <cstdint>
#include <string_view>

namespace logic {

inline constexpr std::string_view kMsgApplyPartTimeFirst = "请先申请成为兼职";
inline constexpr std::string_view kMsgMkUserNotFound = "未找到mk用户";
inline constexpr std::string_view kMsgEditQrFirst = "请先编辑收单二维码信息";
// Channel of a staff member who has no ERP user id of their own.
inline constexpr std::int64_t kDefaultQudaoId = 1058;
// Image reference of a freshly created row.
inline constexpr std::string_view kPlaceholderQr = "test.jpg";

}  // namespace logic
