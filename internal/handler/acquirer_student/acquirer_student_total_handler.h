#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// GET /api/v1/acquirer_student/total
platform::http::Handler AcquirerStudentTotalHandler(const svc::ServiceContext& svc);

}  // namespace handler
