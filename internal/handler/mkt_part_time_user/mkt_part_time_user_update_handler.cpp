/*
 * Binds the request and passes its fields to the update logic, replying with the outcome.
 */
#include "internal/handler/mkt_part_time_user/mkt_part_time_user_update_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/mkt_part_time_user/mkt_part_time_user_update_logic.h"
#include "internal/types/mkt_part_time_user_types.h"

namespace handler {

platform::http::Handler MktPartTimeUserUpdateHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    // Update shares the request type of the add route, so a change to its fields or binding rules
    // affects both.
    types::PartTimeUserAddRequest req;
    if (!BindEnvelope(w, r, req)) {
      return;
    }
    ReplyEnvelope(w, logic::NewPartTimeUserUpdateLogic(r.ctx, svc)
                         .PartTimeUserUpdate(req.Name, req.IponeNumber, req.Sex, req.MkId, req.CityId));
  };
}

}  // namespace handler
