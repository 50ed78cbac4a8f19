/*
 * Hands the raw request to a page logic object made for this one call; nothing is bound or checked
 * here before the logic runs.
 */
#include "internal/handler/acquirer_student/acquirer_student_page_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/acquirer_student/acquirer_student_page_logic.h"

namespace handler {

platform::http::Handler AcquirerStudentPageHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    ReplyEnvelope(w, logic::NewAcquirerStudentPageLogic(r.ctx, svc).AcquirerStudentPage(r));
  };
}

}  // namespace handler
