#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// GET /api/user/info.
platform::http::Handler GetUserHandler(const svc::ServiceContext& svc);

}  // namespace handler
