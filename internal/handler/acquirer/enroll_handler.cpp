#include "internal/handler/acquirer/enroll_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/acquirer/enroll_logic.h"
#include "internal/svc/service_context.h"
#include "internal/types/acquirer_types.h"

namespace handler {

platform::http::Handler EnrollHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    // The caller is read before the body, and its failure is answered as an
    // envelope; binding failures are plain-text 400s.
    auto claims = svc.GetClaims(r);
    if (!claims) {
      ReplyWrappedFail(w, claims.error());
      return;
    }
    types::EnrollRequest req;
    if (!BindEnvelope(w, r, req)) {
      return;
    }
    auto l = logic::NewEnrollLogic(r.ctx, svc);
    l.UserId = claims->UserId;
    l.SessionKey = claims->SessionKey;
    ReplyEnvelope(w, l.Enroll(req));
  };
}

}  // namespace handler
