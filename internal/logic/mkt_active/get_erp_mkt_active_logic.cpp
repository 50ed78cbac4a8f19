#include "internal/logic/mkt_active/get_erp_mkt_active_logic.h"

#include <limits>
#include <string>

#include "internal/svc/service_context.h"
#include "platform/log/log.h"
#include "transform/json.h"
#include "transformclient/transform.h"

namespace logic {

platform::Result<std::uint64_t> ParseUnsignedDecimal(std::string_view text) {
  auto fail = [&](std::string_view reason) {
    return platform::Fail("strconv.ParseUint: parsing \"" + std::string(text) + "\": " + std::string(reason));
  };
  if (text.empty()) {
    return fail("invalid syntax");
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return fail("invalid syntax");
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t v = 0;
  for (char c : text) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (kMax - d) / 10) {
      return fail("value out of range");
    }
    v = v * 10 + d;
  }
  return v;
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
  if (!res) {
    VX_LOG_ERROR_CTX(ctx_, "{}", res.error().message());
    return utils::ReturnHTTPFail(res.error());
  }
  utils::Response env = utils::ReturnHTTPSuccess();
  env.Data = platform::json::RawJson(transform::ToJson(*res));
  return env;
}

}  // namespace logic
