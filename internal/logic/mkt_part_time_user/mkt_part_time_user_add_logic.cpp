#include "internal/logic/mkt_part_time_user/mkt_part_time_user_add_logic.h"

#include <string>

#include "internal/logic/mkt_part_time_user/application.h"
#include "internal/logic/mkt_part_time_user/messages.h"
#include "internal/svc/service_context.h"
#include "model/records.h"
#include "model/user_model.h"
#include "model/vorlix_mkt_part_time_user_model.h"
#include "platform/base/datetime.h"
#include "platform/sql/conn.h"

namespace logic {

namespace pt = mkt_part_time_user;

utils::Response PartTimeUserAddLogic::PartTimeUserAdd(std::string_view name, std::string_view phone, std::int64_t sex,
                                                      std::string_view mk_id, std::int64_t city_id) const {
  const std::int64_t user_id = svc_.GetUserIdByJwt(ctx_);
  utils::Response reply;
  // Applications of one caller run one at a time (the caller's user row is
  // held from the lookup to the insert), so of two sent together the later
  // one finds the first and is refused.
  platform::Error tx_err = svc_.SqlConn.Transact([&](const platform::sql::Session& tx) -> platform::Error {
    if (platform::Error err = model::LockUserRow(tx, user_id)) {
      return err;
    }
    auto app = pt::FindApplication(ctx_, svc_, user_id);
    if (!app) {
      reply = utils::ReturnHTTPFail(app.error());
      return {};
    }
    if (app->found) {
      switch (app->row.CheckState) {
        case model::kCheckStateSubmitted:
          reply = utils::ReturnHTTPFail(platform::Error(std::string(pt::kMsgWaitingReview)));
          break;
        case model::kCheckStateRejected:
          reply = utils::ReturnHTTPFail(platform::Error(std::string(pt::kMsgRejectedReason) + app->row.CheckDesc));
          break;
        default:
          // Approved, and any state set outside that is neither waiting nor
          // rejected: the caller cannot apply again.
          reply = utils::ReturnHTTPFail(platform::Error(std::string(pt::kMsgAlreadyPartTime)));
      }
      return {};
    }

    model::VorlixMktPartTimeUser rec;
    rec.CheckDesc = "";
    rec.UserId = user_id;
    rec.DelFlag = model::kDelFlagLive;
    rec.Name = std::string(name);
    rec.Sex = sex;
    rec.MkId = std::string(mk_id);
    rec.CityId = city_id;
    rec.IponeNumber = std::string(phone);
    rec.CheckState = model::kCheckStateSubmitted;
    rec.LastUpdateTime = platform::DateTime::Now();
    rec.LastUpdateBy = "";
    rec.Target = 0;
    rec.CreateBy = "";
    // The model's insert leaves id and create_time to the table.
    auto inserted = model::NewVorlixMktPartTimeUserModel(svc_.SqlConn).Insert(tx, rec);
    if (!inserted) {
      return inserted.error();
    }
    reply = utils::ReturnHTTPSuccess(inserted->LastInsertId);
    return {};
  });
  if (tx_err) {
    return utils::ReturnHTTPFail(tx_err);
  }
  return reply;
}

}  // namespace logic
