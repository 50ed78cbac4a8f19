#pragma once

#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/http/types.h"

namespace platform::http {

// The access line of one request: 5xx at error level, the rest at info.
void LogLine(int status, const std::string& method, const std::string& target, const std::string& remote,
             std::string_view agent, const Context& ctx, Context::Clock::time_point start);

// The access line of an answered request; with verbose, a line with its
// headers (credentials redacted) and body sizes before it.
void LogRequest(const ResponseWriter& w, const Request& r, Context::Clock::time_point start, bool verbose);

}  // namespace platform::http
