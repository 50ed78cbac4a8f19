#pragma once

#include <string_view>

// Fixed texts of sign-in and of the code images.
namespace logic::auth {

// The mini-program page a code image opens: the lead form.
inline constexpr std::string_view kStuInputPage = "pages/stuInput/stuInput";
// The fixed scene of GET /api/hello.
inline constexpr std::string_view kHelloScene = "1234";

inline constexpr std::string_view kCode2SessionPath = "/sns/jscode2session";
inline constexpr std::string_view kGrantType = "authorization_code";

// The payload claim naming the caller.
inline constexpr std::string_view kUserIdClaim = "userId";

}  // namespace logic::auth
