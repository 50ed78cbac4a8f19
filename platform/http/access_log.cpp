#include "platform/http/access_log.h"

#include <chrono>

#include "platform/http/redact.h"
#include "platform/log/log.h"

namespace platform::http {

void LogLine(int status, const std::string& method, const std::string& target, const std::string& remote,
             std::string_view agent, const Context& ctx, Context::Clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::microseconds>(Context::Clock::now() - start).count() / 1000.0;
  if (status >= 500) {
    VX_LOG_ERROR_CTX(ctx, "[HTTP] {} - {} {} - {} - {} - {:.1f}ms", status, method, target, remote, agent, ms);
  } else {
    VX_LOG_INFO_CTX(ctx, "[HTTP] {} - {} {} - {} - {} - {:.1f}ms", status, method, target, remote, agent, ms);
  }
}

void LogRequest(const ResponseWriter& w, const Request& r, Context::Clock::time_point start, bool verbose) {
  int status = w.Status();
  if (verbose) {
    VX_LOG_INFO_CTX(r.ctx, "[HTTP] {} - {} {} - {} - request headers: {}- request body: {} bytes - "
                    "reply headers: {}- reply body: {} bytes",
                    status, r.method, r.target, r.remote_addr, HeaderText(r.headers), r.body.size(),
                    HeaderText(w.SentHeaders()), w.BodyBytes());
  }
  LogLine(status, r.method, r.target, r.remote_addr, r.Header("User-Agent"), r.ctx, start);
}

}  // namespace platform::http
