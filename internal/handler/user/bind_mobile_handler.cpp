/*
 * Makes the handler that binds the body, reads the caller from the claims and passes both to the
 * logic, answering each failure as an envelope.
 */
#include "internal/handler/user/bind_mobile_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/user/bind_mobile_logic.h"
#include "internal/svc/service_context.h"
#include "internal/types/user_types.h"

namespace handler {

platform::http::Handler BindMobileHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    // The body is checked before the caller is looked at.
    types::BindMobileRequest req;
    // BindWrapping has already written the failure reply when it returns false, so nothing more
    // may be written here.
    if (!BindWrapping(w, r, req)) {
      return;
    }
    auto claims = svc.GetClaims(r);
    if (!claims) {
      ReplyWrappedFail(w, claims.error());
      return;
    }
    auto l = logic::NewBindMobileLogic(r.ctx, svc);
    l.UserId = claims->UserId;
    l.SessionKey = claims->SessionKey;
    ReplyWrapped(w, l.BindMobile(req));
  };
}

}  // namespace handler
