/*
 * Makes the handler that passes the caller's claims to the QR code logic and wraps what it returns
 * in an envelope.
 */
#include "internal/handler/user/jz_qr_code_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/user/jz_qr_code_logic.h"
#include "internal/svc/service_context.h"

namespace handler {

platform::http::Handler JzQrCodeHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto claims = svc.GetClaims(r);
    // Without claims there is no caller to act for, so the logic is not even built.
    if (!claims) {
      ReplyWrappedFail(w, claims.error());
      return;
    }
    auto l = logic::NewJzQrCodeLogic(r.ctx, svc);
    l.UserId = claims->UserId;
    l.SessionKey = claims->SessionKey;
    ReplyWrapped(w, l.JzQrCode());
  };
}

}  // namespace handler
