/*
 * Declares the maker of the GET handler that RegisterHandlers mounts behind the token check.
 */
#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

platform::http::Handler GetErpMktNetworkDetailHandler(const svc::ServiceContext& svc);

}  // namespace handler
