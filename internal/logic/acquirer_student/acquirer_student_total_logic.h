#pragma once

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"

namespace logic {

// Five counters over the caller's part-time rows: by review state, created
// today, and the target.
class AcquirerStudentTotalLogic {
 public:
  AcquirerStudentTotalLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // Always an envelope; data {"invalide","target","today_total","untreated","valide"}.
  utils::Response AcquirerStudentTotal() const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline AcquirerStudentTotalLogic NewAcquirerStudentTotalLogic(const platform::Context& ctx,
                                                              const svc::ServiceContext& svc) {
  return AcquirerStudentTotalLogic(ctx, svc);
}

}  // namespace logic
