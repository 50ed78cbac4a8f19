#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// GET /api/user/punchClock/page
platform::http::Handler PunchClockPageHandler(const svc::ServiceContext& svc);

}  // namespace handler
