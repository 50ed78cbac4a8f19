/*
 * Creates a scene for UserId, has the WeChat helper make the code image that opens kStuInputPage,
 * and returns the resulting path as FileId. UserId must be set first, as it goes into the scene's
 * parameters.
 */
#include "internal/logic/user/jz_qr_code_logic.h"

#include <string>

#include "internal/logic/auth/constants.h"
#include "internal/svc/service_context.h"
#include "internal/utils/utils.h"
#include "internal/utils/wechat.h"
#include "platform/log/log.h"

namespace logic {

platform::Result<types::JzQrcodeResponse> JzQrCodeLogic::JzQrCode() const {
  utils::QrSceneParams params{UserId, utils::GetTimestamp(), std::string(utils::kJzQrCodeType)};
  auto [scene, err] = svc_.Wechat->GenUserQrId(utils::QrcodeJzPrefix, UserId, params);

  // Printed before the error check, so a failed scene creation leaves a line too.
  platform::log::Print("--uid= " + scene + "\n", true);

  if (err) {
    return platform::Fail(err);
  }
  auto path = svc_.Wechat->GenQrCode(scene, auth::kStuInputPage);
  if (!path) {
    return platform::Fail(path.error());
  }
  types::JzQrcodeResponse resp;
  resp.Id = 0;
  resp.FileId = *path;
  return resp;
}

}  // namespace logic
