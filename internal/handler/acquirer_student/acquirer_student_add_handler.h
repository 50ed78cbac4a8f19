#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// POST /api/v1/acquirer_student/add (no token)
platform::http::Handler AcquirerStudentAddHandler(const svc::ServiceContext& svc);

}  // namespace handler
