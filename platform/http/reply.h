#pragma once

#include <string_view>

#include "platform/base/error.h"
#include "platform/http/types.h"
#include "platform/json/encode.h"

// The reply writers every route uses.
//
//   platform::http::WriteJson(w, 200, envelope);   // application/json, compact
//   platform::http::WriteError(w, err);            // 400 text/plain, text + "\n"
namespace platform::http {

// Writes already-encoded JSON with the given status ("application/json").
void WriteJsonText(ResponseWriter& w, int status, std::string_view json);

// Encodes value straight into the reply body, with no string in between.
template <class T>
void WriteJson(ResponseWriter& w, int status, const T& value) {
  // The body first: a value that fails to encode leaves the headers and
  // status untouched for the recovery's reply.
  platform::json::Writer out(w.MutableBody());
  platform::json::Put(out, value);
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
}

// HTTP 400, "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff",
// the error's text and a line break.
void WriteError(ResponseWriter& w, const platform::Error& err);

// Plain-text reply with a status: text and a line break
// ("404 page not found\n").
void WriteText(ResponseWriter& w, int status, std::string_view text);

}  // namespace platform::http
