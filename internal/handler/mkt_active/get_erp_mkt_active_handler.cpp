/*
 * Gives the raw request to a logic object built for this call and replies through ReplyEnvelope;
 * no binding or checking is done here.
 */
#include "internal/handler/mkt_active/get_erp_mkt_active_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/mkt_active/get_erp_mkt_active_logic.h"

namespace handler {

platform::http::Handler GetErpMktActiveHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto l = logic::NewGetErpMktActiveLogic(r.ctx, svc);
    ReplyEnvelope(w, l.GetErpMktActive(r));
  };
}

}  // namespace handler
