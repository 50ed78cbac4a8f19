/*
 * Parses the sch_id query value strictly, asks the ERP client for that id and wraps the answer in
 * the reply envelope. A value that does not parse is logged and answered before any call goes out.
 */
#include "internal/logic/mkt_active/get_erp_mkt_active_logic.h"

#include <string>

#include "internal/logic/erp_reply.h"
#include "internal/svc/service_context.h"
#include "platform/base/integer.h"
#include "platform/log/log.h"
#include "transformclient/transform.h"

namespace logic {

platform::Result<std::uint64_t> ParseUnsignedDecimal(std::string_view text) {
  auto v = platform::ParseDecimal<std::uint64_t>(text);
  if (!v) {
    // Digits beyond the range, such as 18446744073709551616 (2^64), give "value out of range";
    // other failures give "invalid syntax".
    return platform::Fail("strconv.ParseUint: parsing \"" + std::string(text) + "\": " +
                          (v.error() == platform::IntError::kRange ? "value out of range" : "invalid syntax"));
  }
  return *v;
}

platform::Result<utils::Response> GetErpMktActiveLogic::GetErpMktActive(const platform::http::Request& r) const {
  auto sch_id = ParseUnsignedDecimal(r.query.Get("sch_id"));
  if (!sch_id) {
    VX_LOG_ERROR_CTX(ctx_, "{}", sch_id.error().message());
    return utils::ReturnHTTPFail(sch_id.error());
  }
  transform::GetErpActiveReq req;
  req.set_sch_id(*sch_id);
  // Bounded by the request's time limit and carrying its trace.
  auto res = svc_.Transformer->GetErpActive(ctx_, req);
  // Only logs here; ErpReply turns the same failed result into the fail envelope.
  if (!res) {
    VX_LOG_ERROR_CTX(ctx_, "{}", res.error().message());
  }
  return ErpReply(res);
}

}  // namespace logic
