#pragma once

#include <cstdint>
#include <string>

#include "internal/svc/service_context_fwd.h"
#include "internal/types/user_types.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace logic {

// The caller's personal code image: a new scene record for an hour, then the
// image of that scene from WeChat.
class JzQrCodeLogic {
 public:
  JzQrCodeLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  platform::Result<types::JzQrcodeResponse> JzQrCode() const;

  std::int64_t UserId = 0;
  std::string SessionKey;  // not used here

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline JzQrCodeLogic NewJzQrCodeLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return JzQrCodeLogic(ctx, svc);
}

}  // namespace logic
