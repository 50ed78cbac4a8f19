/*
 * Runs the logic with just the request context and the services, then replies through
 * ReplyEnvelope; query and body are not read here.
 */
#include "internal/handler/base_organ_school/get_erp_sch_perm_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/base_organ_school/get_erp_sch_perm_logic.h"

namespace handler {

platform::http::Handler GetErpSchPermHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto l = logic::NewGetErpSchPermLogic(r.ctx, svc);
    ReplyEnvelope(w, l.GetErpSchPerm());
  };
}

}  // namespace handler
