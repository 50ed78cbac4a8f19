/*
 * Looks up an option set in the ERP by its code. An empty code returns an error result without a
 * call, while a failed call comes back as a fail envelope.
 */
#include "internal/logic/sys_optionset/get_erp_optionset_logic.h"

#include "internal/logic/erp_reply.h"
#include "internal/svc/service_context.h"
#include "transformclient/transform.h"

namespace logic {

platform::Result<utils::Response> GetErpOptionsetLogic::GetErpOptionset(const std::string& code) const {
  if (code.empty()) {
    return platform::Fail(std::string(kMsgOptionCodeRequired));
  }
  transform::OptionCode req;
  req.set_code(code);
  auto res = svc_.Transformer->GetErpOptionset(platform::Context{}, req);
  return ErpReply(res);
}

}  // namespace logic
