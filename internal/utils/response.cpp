/*
 * Builds the envelopes that carry no data: a fixed code, plus the error's message for the two
 * failure replies.
 */
#include "internal/utils/response.h"

namespace utils {

Response ReturnHTTPSuccess() {
  Response r;
  r.Code = 200;
  return r;
}

Response ReturnHTTPFail(const platform::Error& err) {
  Response r;
  r.Code = 500;
  r.Msg = err.message();
  return r;
}

Response ReturnHTTPUnauthorized(const platform::Error& err) {
  Response r;
  r.Code = 401;
  r.Msg = err.message();
  return r;
}

}  // namespace utils
