#pragma once

#include "internal/config/config.h"
#include "internal/svc/service_context_fwd.h"
#include "platform/base/error.h"
#include "platform/http/server.h"

namespace handler {

// The HTTP server settings of the service configuration.
platform::http::ServerConf ServerConfOf(const config::Config& c);

// The server options: the failed-token callback answers HTTP 200 with the
// envelope {"code":401,"msg":<reason>,"data":null}.
platform::http::ServerOptions ServerOptionsOf();

// Everything the service serves, in start-up order: the API routes, the CORS
// middleware, the pre-flight routes and the static files under "/asserts/".
platform::Error Mount(platform::http::Server& server, const svc::ServiceContext& svc);

}  // namespace handler
