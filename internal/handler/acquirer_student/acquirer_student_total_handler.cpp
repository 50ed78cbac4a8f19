/*
 * Replies with the outcome of a total logic object that gets only the request context and the
 * services, so no request parameter reaches it directly.
 */
#include "internal/handler/acquirer_student/acquirer_student_total_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/acquirer_student/acquirer_student_total_logic.h"

namespace handler {

platform::http::Handler AcquirerStudentTotalHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    ReplyEnvelope(w, logic::NewAcquirerStudentTotalLogic(r.ctx, svc).AcquirerStudentTotal());
  };
}

}  // namespace handler
