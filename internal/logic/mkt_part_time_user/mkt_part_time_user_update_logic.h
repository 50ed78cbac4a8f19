#pragma once

#include <cstdint>
#include <string_view>

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"

namespace logic {

// Resubmit an application after a rejection: it goes back to waiting for
// review with the new details.
class PartTimeUserUpdateLogic {
 public:
  PartTimeUserUpdateLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // Always an envelope: null data on success, or code 500 with a refusal or
  // the error text.
  utils::Response PartTimeUserUpdate(std::string_view name, std::string_view phone, std::int64_t sex,
                                   std::string_view mk_id, std::int64_t city_id) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline PartTimeUserUpdateLogic NewPartTimeUserUpdateLogic(const platform::Context& ctx,
                                                    const svc::ServiceContext& svc) {
  return PartTimeUserUpdateLogic(ctx, svc);
}

}  // namespace logic
