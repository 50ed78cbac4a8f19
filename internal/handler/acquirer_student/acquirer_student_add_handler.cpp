/*
 * Binds the body to an EnrollAddReq, runs the add logic on it and replies with the resulting
 * envelope.
 */
#include "internal/handler/acquirer_student/acquirer_student_add_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/acquirer_student/acquirer_student_add_logic.h"
#include "internal/types/acquirer_student_types.h"

namespace handler {

platform::http::Handler AcquirerStudentAddHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    types::EnrollAddReq req;
    // BindEnvelope has already answered 400 on failure, so a second reply must not follow.
    if (!BindEnvelope(w, r, req)) {
      return;
    }
    ReplyEnvelope(w, logic::NewAcquirerStudentAddLogic(r.ctx, svc).AcquirerStudentAdd(req));
  };
}

}  // namespace handler
