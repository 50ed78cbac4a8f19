/*
 * Fills a ResponseWriter in one order, headers, status, then body, and leaves the sending to the
 * caller.
 */
#include "platform/http/reply.h"

namespace platform::http {

void WriteJsonText(ResponseWriter& w, int status, std::string_view json) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(json);
}

void WriteText(ResponseWriter& w, int status, std::string_view text) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(text);
  w.Write("\n");
}

// The message goes to the client word for word, always with status 400.
void WriteError(ResponseWriter& w, const platform::Error& err) { WriteText(w, 400, err.message()); }

}  // namespace platform::http
