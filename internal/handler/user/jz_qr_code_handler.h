#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// GET /api/user/share/jzQrcode.
platform::http::Handler JzQrCodeHandler(const svc::ServiceContext& svc);

}  // namespace handler
