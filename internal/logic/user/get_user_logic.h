#pragma once

#include <cstdint>
#include <string>

#include "internal/svc/service_context_fwd.h"
#include "internal/types/user_types.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace logic {

// The caller's profile: the user row merged with the ERP's record of the
// same mobile number.
class GetUserLogic {
 public:
  GetUserLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  platform::Result<types::InfoResponse> GetUser() const;

  std::int64_t UserId = 0;
  std::string SessionKey;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline GetUserLogic NewGetUserLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return GetUserLogic(ctx, svc);
}

}  // namespace logic
