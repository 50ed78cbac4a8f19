/*
 * Hands the whole request to the logic and writes its envelope as the reply; no claims are read at
 * this level.
 */
#include "internal/handler/user/punch_clock_get_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/user/punch_clock_get_logic.h"

namespace handler {

platform::http::Handler PunchClockGetHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    ReplyEnvelope(w, logic::NewPunchClockGetLogic(r.ctx, svc).PunchClockGet(r));
  };
}

}  // namespace handler
