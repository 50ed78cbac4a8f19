#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

// GET /api/hello: answers 200 with an empty body whatever the image fetch does.
platform::http::Handler HelloHandler(const svc::ServiceContext& svc);

}  // namespace handler
