/*
 * Sends the caller's application back to waiting for review with new details. The row is looked
 * up, its state decides whether a change is allowed, and the edited row is then written back by
 * its id.
 */
#include "internal/logic/mkt_part_time_user/mkt_part_time_user_update_logic.h"

#include <string>

#include "internal/logic/mkt_part_time_user/application.h"
#include "internal/logic/mkt_part_time_user/messages.h"
#include "internal/svc/service_context.h"
#include "model/records.h"
#include "model/vorlix_mkt_part_time_user_model.h"

namespace logic {

namespace pt = mkt_part_time_user;

utils::Response PartTimeUserUpdateLogic::PartTimeUserUpdate(std::string_view name, std::string_view phone,
                                                            std::int64_t sex, std::string_view mk_id,
                                                            std::int64_t city_id) const {
  auto app = pt::FindApplication(ctx_, svc_, svc_.GetUserIdByJwt(ctx_));
  if (!app) {
    return utils::ReturnHTTPFail(app.error());
  }
  if (!app->found) {
    return utils::ReturnHTTPFail(platform::Error(std::string(pt::kMsgNotAppliedUpdate)));
  }
  // A reference into app, so the assignments below edit the row that was read and its id still
  // names the record to write.
  model::VorlixMktPartTimeUser& rec = app->row;
  // Waiting and approved applications are refused unchanged; a rejected one, or one in any other
  // state, goes on to the update.
  if (rec.CheckState == model::kCheckStateSubmitted) {
    return utils::ReturnHTTPFail(platform::Error(std::string(pt::kMsgWaitingReview)));
  }
  if (rec.CheckState == model::kCheckStateApproved) {
    return utils::ReturnHTTPFail(platform::Error(std::string(pt::kMsgAlreadyPartTime)));
  }

  rec.CheckState = model::kCheckStateSubmitted;
  // The earlier note belongs to the details being replaced, so it is cleared with them.
  rec.CheckDesc = "";
  rec.Name = std::string(name);
  rec.Sex = sex;
  rec.MkId = std::string(mk_id);
  rec.CityId = city_id;
  rec.IponeNumber = std::string(phone);
  // Every other column is written back as read, so last_update_time and the
  // creation columns do not move.
  auto updated = model::part_time::UpdateById(ctx_, svc_.DB, rec);
  if (!updated) {
    return utils::ReturnHTTPFail(updated.error());
  }
  return utils::ReturnHTTPSuccess();
}

}  // namespace logic
