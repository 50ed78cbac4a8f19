/*
 * Writes the non-template replies that the route handlers share.
 */
#include "internal/handler/reply.h"

namespace handler {

void ReplyWrappedFail(platform::http::ResponseWriter& w, const platform::Error& err) {
  platform::http::WriteJson(w, 200, utils::ReturnHTTPFail(err));
}

void ReplyEnvelope(platform::http::ResponseWriter& w, const utils::Response& envelope) {
  platform::http::WriteJson(w, 200, envelope);
}

// A failed result holds no envelope, so the error is written and the function returns before
// result is dereferenced; success goes to the overload above.
void ReplyEnvelope(platform::http::ResponseWriter& w, const platform::Result<utils::Response>& result) {
  if (!result) {
    platform::http::WriteError(w, result.error());
    return;
  }
  ReplyEnvelope(w, *result);
}

}  // namespace handler
