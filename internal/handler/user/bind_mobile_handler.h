#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// POST /api/user/bindMobile: the logic's envelope is nested as data.
platform::http::Handler BindMobileHandler(const svc::ServiceContext& svc);

}  // namespace handler
