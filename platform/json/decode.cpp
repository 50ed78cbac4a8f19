#include "platform/json/decode.h"

#include <boost/json.hpp>

namespace platform::json {

std::optional<std::string> Parse(std::string_view text, boost::json::value* out) {
  boost::json::parse_options opt;
  opt.allow_invalid_utf8 = true;  // kept as bytes; the writer replaces them on output
  boost::system::error_code ec;
  *out = boost::json::parse(text, ec, {}, opt);
  if (ec) {
    return ec.message();
  }
  return std::nullopt;
}

}  // namespace platform::json
