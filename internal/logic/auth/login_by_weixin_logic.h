#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "internal/svc/service_context_fwd.h"
#include "internal/types/auth_types.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace logic {

// WeChat sign-in: code exchange, find-or-create of the user row, session key,
// token.
class LoginByWeixinLogic {
 public:
  LoginByWeixinLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  platform::Result<types::LoginByWeixinResponse> LoginByWeixin(const types::LoginByWeixinRequest& req) const;

  // Exchanges the login code at WeChat for the open id and session key. A
  // non-zero errcode fails with WeChat's errmsg as it was sent.
  platform::Result<types::WXUserInfo> Login(std::string_view code) const;

  // The user info of an exchange: nothing is decrypted, only the open id and
  // the session key are set.
  types::WXUserInfo DecryptUserInfoData(const types::WXLoginResponse& resp) const;

  // HS256 token with the claims exp = iat + seconds, iat, then each payload
  // entry (which may replace exp or iat).
  platform::Result<std::string> CreateJWT(std::int64_t iat, std::string_view secretKey,
                                          const std::map<std::string, boost::json::value>& payloads,
                                          std::int64_t seconds) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline LoginByWeixinLogic NewLoginByWeixinLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return LoginByWeixinLogic(ctx, svc);
}

}  // namespace logic
