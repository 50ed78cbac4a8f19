#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// POST /api/v1/part_time_user/add
platform::http::Handler MktPartTimeUserAddHandler(const svc::ServiceContext& svc);

}  // namespace handler
