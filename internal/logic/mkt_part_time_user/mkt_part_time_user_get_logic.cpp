/*
 * Answers with the live application row of the user named by the token. A failed read and a
 * missing application both become fail envelopes, the second with its own fixed text.
 */
#include "internal/logic/mkt_part_time_user/mkt_part_time_user_get_logic.h"

#include <string>

#include "internal/logic/mkt_part_time_user/application.h"
#include "internal/logic/mkt_part_time_user/messages.h"
#include "internal/svc/service_context.h"

namespace logic {

namespace pt = mkt_part_time_user;

utils::Response PartTimeUserGetLogic::PartTimeUserGet() const {
  auto app = pt::FindApplication(ctx_, svc_, svc_.GetUserIdByJwt(ctx_));
  if (!app) {
    return utils::ReturnHTTPFail(app.error());
  }
  if (!app->found) {
    return utils::ReturnHTTPFail(platform::Error(std::string(pt::kMsgNotAppliedGet)));
  }
  return utils::ReturnHTTPSuccess(app->row);
}

}  // namespace logic
