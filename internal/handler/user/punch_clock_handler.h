#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// POST /api/user/punchClock
platform::http::Handler PunchClockHandler(const svc::ServiceContext& svc);

}  // namespace handler
