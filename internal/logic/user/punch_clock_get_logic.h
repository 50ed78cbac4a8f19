#pragma once

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"
#include "platform/http/types.h"

namespace logic {

// Today's attendance record of the caller.
class PunchClockGetLogic {
 public:
  PunchClockGetLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // Always an envelope: data is a list of at most one row (the newest live
  // record created today), or null when there is none.
  utils::Response PunchClockGet(const platform::http::Request& r) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline PunchClockGetLogic NewPunchClockGetLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return PunchClockGetLogic(ctx, svc);
}

}  // namespace logic
