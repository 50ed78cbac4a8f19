#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// POST /api/v1/part_time_user/update
platform::http::Handler MktPartTimeUserUpdateHandler(const svc::ServiceContext& svc);

}  // namespace handler
