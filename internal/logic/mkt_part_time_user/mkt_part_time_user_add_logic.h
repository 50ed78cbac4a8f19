#pragma once

#include <cstdint>
#include <string_view>

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"

namespace logic {

// Apply to become a part-time marketer: only a caller without a live
// application gets a new one, waiting for review.
class PartTimeUserAddLogic {
 public:
  PartTimeUserAddLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // Always an envelope: the new application's id, or code 500 with a refusal
  // or the error text.
  utils::Response PartTimeUserAdd(std::string_view name, std::string_view phone, std::int64_t sex,
                                   std::string_view mk_id, std::int64_t city_id) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline PartTimeUserAddLogic NewPartTimeUserAddLogic(const platform::Context& ctx,
                                                    const svc::ServiceContext& svc) {
  return PartTimeUserAddLogic(ctx, svc);
}

}  // namespace logic
