/*
 * Declares the maker of the option-set GET handler, which RegisterHandlers mounts behind the token
 * check.
 */
#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/http/types.h"

namespace handler {

platform::http::Handler GetErpOptionsetHandler(const svc::ServiceContext& svc);

}  // namespace handler
