/*
 * Decrypts the submitted phone data, stores the number for the user and returns both. UserId and
 * SessionKey must be set before BindMobile, since the factory leaves them 0 and empty. The store
 * runs only after a successful decryption; either failure is logged and returned.
 */
#include "internal/logic/user/bind_mobile_logic.h"

#include "internal/svc/service_context.h"
#include "internal/utils/wechat.h"
#include "model/user_model.h"
#include "platform/log/log.h"

namespace logic {

platform::Result<utils::Response> BindMobileLogic::BindMobile(const types::BindMobileRequest& req) const {
  auto phone = svc_.Wechat->DecryptMobile(SessionKey, req.EncryptedData, req.Iv);
  if (!phone) {
    VX_LOG_ERROR_CTX(ctx_, "decrypt phone of user {}: {}", UserId, phone.error().message());
    return platform::Fail(phone.error());
  }
  auto updated = model::user::UpdateMobile(ctx_, svc_.SqlConn, UserId, *phone);
  if (!updated) {
    VX_LOG_ERROR_CTX(ctx_, "store phone of user {}: {}", UserId, updated.error().message());
    return platform::Fail(updated.error());
  }
  return utils::ReturnHTTPSuccess(types::BindMobileResult{UserId, *phone});
}

}  // namespace logic
