/*
 * Makes the handler that reads the caller from the claims, hands it to the logic and wraps the
 * result; there is no body to bind.
 */
#include "internal/handler/user/get_user_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/user/get_user_logic.h"
#include "internal/svc/service_context.h"

namespace handler {

platform::http::Handler GetUserHandler(const svc::ServiceContext& svc) {
  // Only a reference to svc is captured, so the service context must outlive the handler.
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto claims = svc.GetClaims(r);
    if (!claims) {
      ReplyWrappedFail(w, claims.error());
      return;
    }
    auto l = logic::NewGetUserLogic(r.ctx, svc);
    l.UserId = claims->UserId;
    l.SessionKey = claims->SessionKey;
    ReplyWrapped(w, l.GetUser());
  };
}

}  // namespace handler
