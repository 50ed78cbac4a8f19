#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// GET /api/user/punchClock/get_to_day
platform::http::Handler PunchClockGetHandler(const svc::ServiceContext& svc);

}  // namespace handler
