/*
 * Fetches the city tree from the ERP with a fresh Context instead of ctx_, and lets ErpReply shape
 * the result.
 */
#include "internal/logic/base_organ/get_erp_city_tree_logic.h"

#include "internal/logic/erp_reply.h"
#include "internal/svc/service_context.h"
#include "transformclient/transform.h"

namespace logic {

platform::Result<utils::Response> GetErpCityTreeLogic::GetErpCityTree() const {
  auto res = svc_.Transformer->GetErpCityTree(platform::Context{}, transform::Empty{});
  return ErpReply(res);
}

}  // namespace logic
