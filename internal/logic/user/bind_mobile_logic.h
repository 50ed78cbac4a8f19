#pragma once

#include <cstdint>
#include <string>

#include "internal/svc/service_context_fwd.h"
#include "internal/types/user_types.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace logic {

// Decrypts the phone number WeChat gave the mini-program with the caller's
// session key and stores it as the caller's mobile.
class BindMobileLogic {
 public:
  BindMobileLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // Success is an envelope of code 200 with {"id","mobile"} as data.
  platform::Result<utils::Response> BindMobile(const types::BindMobileRequest& req) const;

  std::int64_t UserId = 0;
  std::string SessionKey;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline BindMobileLogic NewBindMobileLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return BindMobileLogic(ctx, svc);
}

}  // namespace logic
