#include "internal/logic/mkt_network_detail/get_erp_mkt_network_detail_logic.h"

#include "internal/svc/service_context.h"
#include "transform/json.h"
#include "transformclient/transform.h"

namespace logic {

platform::Result<utils::Response> GetErpMktNetworkDetailLogic::GetErpMktNetworkDetail() const {
  auto res = svc_.Transformer->GetErpMktNetWorkDetailTree(platform::Context{}, transform::Empty{});
  if (!res) {
    return utils::ReturnHTTPFail(res.error());
  }
  utils::Response env = utils::ReturnHTTPSuccess();
  env.Data = platform::json::RawJson(transform::ToJson(*res));
  return env;
}

}  // namespace logic
