/*
 * Answers each request with a newly built logic object and sends its outcome through
 * ReplyEnvelope. The raw request is handed on, with no binding here.
 */
#include "internal/handler/acquirer_mkt_qr/acquirer_mkt_qr_get_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/acquirer_mkt_qr/acquirer_mkt_qr_get_logic.h"

namespace handler {

platform::http::Handler AcquirerMktQrGetHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto l = logic::NewAcquirerMktQrGetLogic(r.ctx, svc);
    ReplyEnvelope(w, l.AcquirerMktQrGet(r));
  };
}

}  // namespace handler
