#pragma once

#include "internal/svc/service_context_fwd.h"
#include "internal/types/acquirer_student_types.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"

namespace logic {

// The public lead form: one lead per phone and day, only for an approved
// part-timer.
class AcquirerStudentAddLogic {
 public:
  AcquirerStudentAddLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // Always an envelope: refusals and failures are code 500 with a message.
  utils::Response AcquirerStudentAdd(const types::EnrollAddReq& req) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline AcquirerStudentAddLogic NewAcquirerStudentAddLogic(const platform::Context& ctx,
                                                          const svc::ServiceContext& svc) {
  return AcquirerStudentAddLogic(ctx, svc);
}

}  // namespace logic
