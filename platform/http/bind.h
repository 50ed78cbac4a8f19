#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/types.h"
#include "platform/json/decode.h"

// Request binding from the JSON body.
//
//   LoginByWeixinRequest req;
//   if (auto err = platform::http::Bind(r, req)) { /* reply err per style */ }
namespace platform::http {

// Binding reads at most this much of the body.
inline constexpr size_t kMaxBindBytes = 8 << 20;

// The DOM to bind: the JSON body when Content-Length is positive and
// Content-Type contains "application/json" (first 8 MiB), else an empty
// object. Text that is not JSON gives
// "string: `<body read>`, error: `<parser error>`".
platform::Result<boost::json::value> BindDom(const Request& r);

template <class T>
platform::Error Bind(const Request& r, T& out) {
  auto dom = BindDom(r);
  if (!dom) {
    return dom.error();
  }
  return platform::json::Decode(*dom, out);
}

}  // namespace platform::http
