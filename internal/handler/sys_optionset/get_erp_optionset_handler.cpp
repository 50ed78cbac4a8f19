/*
 * Answers an option-set lookup: the "code" query parameter goes straight to the logic, whose
 * envelope becomes the reply, with no claims read at this level.
 */
#include "internal/handler/sys_optionset/get_erp_optionset_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/sys_optionset/get_erp_optionset_logic.h"

namespace handler {

platform::http::Handler GetErpOptionsetHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto l = logic::NewGetErpOptionsetLogic(r.ctx, svc);
    ReplyEnvelope(w, l.GetErpOptionset(r.query.Get("code")));
  };
}

}  // namespace handler
