/*
 * Binds the request and passes its fields one by one to the add logic, replying with the outcome.
 */
#include "internal/handler/mkt_part_time_user/mkt_part_time_user_add_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/mkt_part_time_user/mkt_part_time_user_add_logic.h"
#include "internal/types/mkt_part_time_user_types.h"

namespace handler {

platform::http::Handler MktPartTimeUserAddHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    types::PartTimeUserAddRequest req;
    if (!BindEnvelope(w, r, req)) {
      return;
    }
    // The arguments are positional and must stay in the order that PartTimeUserAdd expects: name,
    // number, sex, MkId, city.
    ReplyEnvelope(w, logic::NewPartTimeUserAddLogic(r.ctx, svc)
                         .PartTimeUserAdd(req.Name, req.IponeNumber, req.Sex, req.MkId, req.CityId));
  };
}

}  // namespace handler
