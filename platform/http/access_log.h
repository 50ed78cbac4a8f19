#pragma once

#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/http/types.h"

namespace platform::http {

// The access line of one request: 5xx at error level, the rest at info.
void LogLine(int status, const std::string& method, const std::string& target, const std::string& remote,
             std::string_view agent, const Context& ctx, Context::Clock::time_point start);

// The text of an access line ("[HTTP] 200 - GET /a - ip:port - agent -
// 0.3ms"), in a buffer of the calling thread valid until its next call.
std::string_view AccessText(int status, std::string_view method, std::string_view target, std::string_view remote,
                            std::string_view agent, Context::Clock::duration took);

// The access line of an answered request; with verbose, a line with its
// headers (credentials redacted) and body sizes before it.
void LogRequest(const ResponseWriter& w, const Request& r, Context::Clock::time_point start, bool verbose);

}  // namespace platform::http
