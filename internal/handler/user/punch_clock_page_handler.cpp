/*
 * Serves a page of punch-clock data by leaving all request parsing to the logic and sending its
 * envelope on as returned.
 */
#include "internal/handler/user/punch_clock_page_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/user/punch_clock_page_logic.h"

namespace handler {

platform::http::Handler PunchClockPageHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    ReplyEnvelope(w, logic::NewPunchClockPageLogic(r.ctx, svc).PunchClockPage(r));
  };
}

}  // namespace handler
