#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// GET /api/v1/part_time_user/get
platform::http::Handler MktPartTimeUserGetHandler(const svc::ServiceContext& svc);

}  // namespace handler
