/*
 * Replies with what the get logic returns for the request context; the request itself is not
 * passed on, so query parameters have no effect here.
 */
#include "internal/handler/mkt_part_time_user/mkt_part_time_user_get_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/mkt_part_time_user/mkt_part_time_user_get_logic.h"

namespace handler {

platform::http::Handler MktPartTimeUserGetHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    ReplyEnvelope(w, logic::NewPartTimeUserGetLogic(r.ctx, svc).PartTimeUserGet());
  };
}

}  // namespace handler
