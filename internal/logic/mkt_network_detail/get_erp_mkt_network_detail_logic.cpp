/*
 * Fetches the ERP's network detail tree with an empty request and a fresh context, so ctx_ plays
 * no part in the call.
 */
#include "internal/logic/mkt_network_detail/get_erp_mkt_network_detail_logic.h"

#include "internal/logic/erp_reply.h"
#include "internal/svc/service_context.h"
#include "transformclient/transform.h"

namespace logic {

platform::Result<utils::Response> GetErpMktNetworkDetailLogic::GetErpMktNetworkDetail() const {
  auto res = svc_.Transformer->GetErpMktNetWorkDetailTree(platform::Context{}, transform::Empty{});
  return ErpReply(res);
}

}  // namespace logic
