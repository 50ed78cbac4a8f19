/*
 * Lists the schools the caller may recruit for, in two steps: the user id is resolved to an ERP
 * id, which then selects the schools. Lookup failures are logged and returned as a failure
 * envelope, not as a Result error.
 */
#include "internal/logic/base_organ_school/get_erp_sch_perm_logic.h"

#include "internal/svc/service_context.h"
#include "model/record_lookups.h"
#include "platform/json/writer.h"
#include "platform/log/log.h"
#include "transform/json.h"

namespace logic {

platform::Result<utils::Response> GetErpSchPermLogic::GetErpSchPerm() const {
  std::int64_t uid = svc_.GetUserIdByJwt(ctx_);
  auto erp_id = model::GetAcquirePerm(uid, *svc_.Transformer, svc_.DB);
  if (!erp_id) {
    VX_LOG_ERROR_CTX(ctx_, "{}", erp_id.error().message());
    return utils::ReturnHTTPFail(erp_id.error());
  }
  if (erp_id->empty()) {
    return utils::Response{};  // no recruiting rights: the empty envelope
  }
  auto schools = model::GetUserSchoolPerm(*erp_id, *svc_.Transformer, svc_.DB);
  if (!schools) {
    VX_LOG_ERROR_CTX(ctx_, "{}", schools.error().message());
    return utils::ReturnHTTPFail(schools.error());
  }
  utils::Response env = utils::ReturnHTTPSuccess();
  // With no schools Data stays unset, so the reply is a plain success without an empty array.
  if (!schools->empty()) {
    platform::json::Writer w;
    transform::WriteJsonArray(w, *schools);
    env.Data = platform::json::RawJson(w.Take());
  }
  return env;
}

}  // namespace logic
