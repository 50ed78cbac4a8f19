#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// POST /api/acquirer/enroll
platform::http::Handler EnrollHandler(const svc::ServiceContext& svc);

}  // namespace handler
