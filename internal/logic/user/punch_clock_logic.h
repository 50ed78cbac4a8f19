#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace logic {

// Clock-in and clock-out: one record per caller and local day; only the
// first clock-in and the first clock-out of a day are kept.
class PunchClockLogic {
 public:
  PunchClockLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // The caller, from the token. SessionKey plays no part in clocking.
  std::int64_t UserId = 0;
  std::string SessionKey;

  // type 1 clocks in, 2 clocks out, anything else only makes sure today's
  // record exists. Success is the envelope with data "ok"; a database
  // failure is logged and returned.
  platform::Result<utils::Response> PunchClock(std::string_view lat, std::string_view address,
                                               std::int64_t type) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline PunchClockLogic NewPunchClockLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return PunchClockLogic(ctx, svc);
}

}  // namespace logic
