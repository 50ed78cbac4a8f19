#pragma once

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"

namespace logic {

// The caller's live part-time application.
class PartTimeUserGetLogic {
 public:
  PartTimeUserGetLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // Always an envelope: the application row, or code 500 when there is none.
  utils::Response PartTimeUserGet() const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline PartTimeUserGetLogic NewPartTimeUserGetLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return PartTimeUserGetLogic(ctx, svc);
}

}  // namespace logic
