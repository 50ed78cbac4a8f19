#include "internal/logic/sys_optionset/get_erp_optionset_logic.h"

#include "internal/svc/service_context.h"
#include "transform/json.h"
#include "transformclient/transform.h"

namespace logic {

platform::Result<utils::Response> GetErpOptionsetLogic::GetErpOptionset(const std::string& code) const {
  if (code.empty()) {
    return platform::Fail(std::string(kMsgOptionCodeRequired));
  }
  transform::OptionCode req;
  req.set_code(code);
  auto res = svc_.Transformer->GetErpOptionset(platform::Context{}, req);
  if (!res) {
    return utils::ReturnHTTPFail(res.error());
  }
  utils::Response env = utils::ReturnHTTPSuccess();
  env.Data = platform::json::RawJson(transform::ToJson(*res));
  return env;
}

}  // namespace logic
