#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// POST /api/auth/loginByWeixin (no token check).
platform::http::Handler LoginByWeixinHandler(const svc::ServiceContext& svc);

}  // namespace handler
