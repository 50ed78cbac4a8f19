/*
 * Replies with the result of a logic object that receives the request context and the services but
 * not the request, so no caller input is used here.
 */
#include "internal/handler/mkt_network_detail/get_erp_mkt_network_detail_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/mkt_network_detail/get_erp_mkt_network_detail_logic.h"

namespace handler {

platform::http::Handler GetErpMktNetworkDetailHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto l = logic::NewGetErpMktNetworkDetailLogic(r.ctx, svc);
    ReplyEnvelope(w, l.GetErpMktNetworkDetail());
  };
}

}  // namespace handler
