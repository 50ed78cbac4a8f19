#pragma once

#include <cstdint>
#include <string>

#include "internal/svc/service_context_fwd.h"
#include "internal/types/acquirer_types.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"

namespace logic {

// Enrolment through a recruiter's personal QR scene: the lead belongs to the
// scene's user, not to the caller.
class EnrollLogic {
 public:
  EnrollLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // The caller, from the token (not used by Enroll).
  std::int64_t UserId = 0;
  std::string SessionKey;

  // Always an envelope; success is the empty envelope (code 0).
  utils::Response Enroll(const types::EnrollRequest& req) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline EnrollLogic NewEnrollLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return EnrollLogic(ctx, svc);
}

}  // namespace logic
