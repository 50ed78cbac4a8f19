#pragma once

#include <type_traits>

#include "internal/utils/response.h"
#include "platform/base/error.h"
#include "platform/http/bind.h"
#include "platform/http/reply.h"
#include "platform/http/types.h"

// The two reply styles, so that a route handler is a few lines.
//
// Wrapping style (every reply HTTP 200; failures are envelope code 500):
//   types::LoginByWeixinRequest req;
//   if (!handler::BindWrapping(w, r, req)) return;
//   handler::ReplyWrapped(w, logic.LoginByWeixin(req));       // Result<T>
//
// Logic-envelope style (binding/logic errors are HTTP 400 plain text):
//   types::EnrollAddReq req;
//   if (!handler::BindEnvelope(w, r, req)) return;
//   handler::ReplyEnvelope(w, logic.Add(req));                // Result<utils::Response>
namespace handler {

// Wrapping style: HTTP 200 with ReturnHTTPFail(err).
void ReplyWrappedFail(platform::http::ResponseWriter& w, const platform::Error& err);

namespace detail {

// ReturnHTTPSuccess(value) as written, over a value that outlives the write:
// the value encodes straight into the reply body.
template <class T>
struct WrappedOk {
  const T& value;
  void WriteJson(platform::json::Writer& w) const {
    utils::WriteEnvelope(w, 200, {}, [&] { platform::json::Put(w, value); });
  }
};

}  // namespace detail

// Wrapping style: HTTP 200 with ReturnHTTPSuccess(value).
template <class T>
void ReplyWrappedOk(platform::http::ResponseWriter& w, const T& value) {
  platform::http::WriteJson(w, 200, detail::WrappedOk<T>{value});
}

// Wrapping style over a logic result: success wraps the value (an envelope
// value is nested as data), an error becomes code 500.
template <class T>
void ReplyWrapped(platform::http::ResponseWriter& w, const platform::Result<T>& result) {
  if (!result) {
    ReplyWrappedFail(w, result.error());
    return;
  }
  if constexpr (std::is_void_v<T>) {
    platform::http::WriteJson(w, 200, utils::ReturnHTTPSuccess());
  } else {
    ReplyWrappedOk(w, *result);
  }
}

// Binds the request; on failure replies in the wrapping style and returns false.
template <class T>
bool BindWrapping(platform::http::ResponseWriter& w, platform::http::Request& r, T& req) {
  if (auto err = platform::http::Bind(r, req)) {
    ReplyWrappedFail(w, err);
    return false;
  }
  return true;
}

// Logic-envelope style: the envelope as is with HTTP 200.
void ReplyEnvelope(platform::http::ResponseWriter& w, const utils::Response& envelope);
// Logic-envelope style: an error is HTTP 400 plain text, else the envelope.
void ReplyEnvelope(platform::http::ResponseWriter& w, const platform::Result<utils::Response>& result);

// Binds the request; on failure answers HTTP 400 plain text and returns false.
template <class T>
bool BindEnvelope(platform::http::ResponseWriter& w, platform::http::Request& r, T& req) {
  if (auto err = platform::http::Bind(r, req)) {
    platform::http::WriteError(w, err);
    return false;
  }
  return true;
}

}  // namespace handler
