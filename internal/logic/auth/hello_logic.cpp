/*
 * Requests the code image for a fixed scene and page, dropping the resulting path and passing on
 * only an error.
 */
#include "internal/logic/auth/hello_logic.h"

#include "internal/logic/auth/constants.h"
#include "internal/svc/service_context.h"
#include "internal/utils/wechat.h"

namespace logic {

platform::Error HelloLogic::Hello() const {
  auto path = svc_.Wechat->GenQrCode(auth::kHelloScene, auth::kStuInputPage);
  if (!path) {
    return path.error();
  }
  return {};
}

}  // namespace logic
