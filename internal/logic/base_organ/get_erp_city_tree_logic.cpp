#include "internal/logic/base_organ/get_erp_city_tree_logic.h"

#include "internal/svc/service_context.h"
#include "transform/json.h"
#include "transformclient/transform.h"

namespace logic {

platform::Result<utils::Response> GetErpCityTreeLogic::GetErpCityTree() const {
  auto res = svc_.Transformer->GetErpCityTree(platform::Context{}, transform::Empty{});
  if (!res) {
    return utils::ReturnHTTPFail(res.error());
  }
  utils::Response env = utils::ReturnHTTPSuccess();
  env.Data = platform::json::RawJson(transform::ToJson(*res));
  return env;
}

}  // namespace logic
