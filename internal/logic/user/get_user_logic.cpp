/*
 * Builds the profile in a fixed order: the user row supplies the mobile, the mobile keys the ERP
 * lookup, and the ERP's role type decides whether part-time applications are read at all. A failed
 * read is logged and ends the request with its error, so no partial profile is returned. UserId
 * must be set before the call.
 */
#include "internal/logic/user/get_user_logic.h"

#include "internal/svc/service_context.h"
#include "model/records.h"
#include "model/user_model.h"
#include "model/vorlix_mkt_part_time_user_model.h"
#include "platform/log/log.h"
#include "transform/transform.pb.h"
#include "transformclient/transform.h"

namespace logic {

namespace {

// The ERP's role type of its own marketers; any other value is raised to
// kPartTimerRoleType by an approved part-time application.
constexpr std::int64_t kErpMarketerRoleType = 1;
constexpr std::int64_t kPartTimerRoleType = 2;

}  // namespace

platform::Result<types::InfoResponse> GetUserLogic::GetUser() const {
  model::User user;
  if (platform::Error err = model::user::FindProfile(ctx_, svc_.SqlConn, UserId, user)) {
    VX_LOG_ERROR_CTX(ctx_, "read user {}: {}", UserId, err.message());
    return platform::Fail(err);
  }

  transform::UserRequest erp_req;
  erp_req.set_phone(user.Mobile);
  auto erp_user = svc_.Transformer->GetUser(ctx_, erp_req);
  if (!erp_user) {
    VX_LOG_ERROR_CTX(ctx_, "erp GetUser of user {}: {}", UserId, erp_user.error().message());
    return platform::Fail(erp_user.error());
  }

  std::int64_t role_type = erp_user->erproletype();
  // With ERP role type 0, an approved application gives 2 and none leaves 0; role type 1 stays 1
  // and skips the query.
  if (role_type != kErpMarketerRoleType) {
    auto approved = model::part_time::HasApproved(ctx_, svc_.DB, UserId);
    if (!approved) {
      VX_LOG_ERROR_CTX(ctx_, "part-time rows of user {}: {}", UserId, approved.error().message());
      return platform::Fail(approved.error());
    }
    if (*approved) {
      role_type = kPartTimerRoleType;
    }
  }

  types::InfoResponse info;
  // Where both sources meet, the ERP supplies username, city and gender, and the user row the rest
  // except the role type.
  info.Id = user.Id;
  info.Mobile = user.Mobile;
  info.Username = erp_user->username();
  info.Cityname = erp_user->cityname();
  info.Nickname = user.Nickname;
  info.Gender = erp_user->gender();
  info.Avatar = user.Avatar;
  info.Birthday = user.Birthday;
  info.ErpRoleType = role_type;
  return info;
}

}  // namespace logic
