#include "internal/handler/user/punch_clock_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/user/punch_clock_logic.h"
#include "internal/svc/service_context.h"
#include "internal/types/attendance_types.h"

namespace handler {

platform::http::Handler PunchClockHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    // The caller first, then the body; both failures are envelopes.
    auto claims = svc.GetClaims(r);
    if (!claims) {
      ReplyWrappedFail(w, claims.error());
      return;
    }
    types::PunchClockRequest req;
    if (!BindWrapping(w, r, req)) {
      return;
    }
    auto l = logic::NewPunchClockLogic(r.ctx, svc);
    l.UserId = claims->UserId;
    l.SessionKey = claims->SessionKey;
    // The logic's envelope becomes the data of the reply's envelope.
    ReplyWrapped(w, l.PunchClock(req.Lat, req.Address, req.Type));
  };
}

}  // namespace handler
