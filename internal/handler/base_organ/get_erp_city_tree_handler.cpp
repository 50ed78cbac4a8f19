/*
 * Replies with what the city tree logic returns; only the request context is passed on, so the
 * handler takes no input from the caller.
 */
#include "internal/handler/base_organ/get_erp_city_tree_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/base_organ/get_erp_city_tree_logic.h"

namespace handler {

platform::http::Handler GetErpCityTreeHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto l = logic::NewGetErpCityTreeLogic(r.ctx, svc);
    ReplyEnvelope(w, l.GetErpCityTree());
  };
}

}  // namespace handler
