#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// GET /api/v1/acquirer_student/page
platform::http::Handler AcquirerStudentPageHandler(const svc::ServiceContext& svc);

}  // namespace handler
