/*
 * Passes the raw request to a logic object built for that request, without binding a body here,
 * and replies with the outcome through ReplyEnvelope.
 */
#include "internal/handler/acquirer_mkt_qr/acquirer_mkt_qr_update_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/acquirer_mkt_qr/acquirer_mkt_qr_update_logic.h"

namespace handler {

platform::http::Handler AcquirerMktQrUpdateHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto l = logic::NewAcquirerMktQrUpdateLogic(r.ctx, svc);
    ReplyEnvelope(w, l.AcquirerMktQrUpdate(r));
  };
}

}  // namespace handler
