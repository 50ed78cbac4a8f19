#pragma once

#include "internal/svc/service_context.h"
#include "platform/http/types.h"

namespace handler {

// GET /api/user/punchClock/page
platform::http::Handler PunchClockPageHandler(const svc::ServiceContext& svc);

}  // namespace handler
