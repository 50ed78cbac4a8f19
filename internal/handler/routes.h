#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/base/error.h"
#include "platform/http/server.h"

namespace handler {

// Adds the API routes in their groups; protected groups get the token check
// made from JwtAuth.AccessSecret ("secret's length can't be less than 8" when
// it is too short).
platform::Error RegisterHandlers(platform::http::Server& server, const svc::ServiceContext& svc);

}  // namespace handler
