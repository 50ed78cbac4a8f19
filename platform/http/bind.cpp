/*
 * Turns a request's JSON body into the DOM that Bind decodes, and reports text that does not
 * parse, or is no object, along with what was read.
 */
#include "platform/http/bind.h"

#include "platform/base/integer.h"

namespace platform::http {

platform::Result<boost::json::value> BindDom(const Request& r) {
  std::string_view cl = r.Header("Content-Length");
  auto length = platform::ParseDecimal<long long>(cl);
  bool has_length = length && *length > 0;
  if (!has_length || r.Header("Content-Type").find("application/json") == std::string_view::npos) {
    return boost::json::value(boost::json::object());
  }
  std::string_view body(r.body);
  if (body.size() > kMaxBindBytes) {
    body = body.substr(0, kMaxBindBytes);
  }
  boost::json::value dom;
  std::optional<std::string> err = platform::json::Parse(body, &dom);
  // Valid JSON such as [1] or 5 is refused in the same form as a syntax error.
  if (!err && !dom.is_object()) {
    err = "value is not a JSON object";
  }
  if (err) {
    return platform::Fail("string: `" + std::string(body) + "`, error: `" + *err + "`");
  }
  return dom;
}

}  // namespace platform::http
