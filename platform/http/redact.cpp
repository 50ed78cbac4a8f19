/*
 * Joins header fields into one line of text, writing [redacted] for the value of each field whose
 * name is on a fixed list.
 */
#include "platform/http/redact.h"

#include <boost/beast/core/string.hpp>

#include <string_view>

namespace platform::http {

std::string HeaderText(const Headers& h) {
  // Names match whole, in any letter case; a new credential header has to be added here.
  static constexpr std::string_view kSecret[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie",
                                                 "token", "X-Api-Key", "X-Auth-Token"};
  std::string out;
  for (const auto& [k, v] : h.fields()) {
    bool secret = false;
    for (auto name : kSecret) {
      secret = secret || boost::beast::iequals(k, name);
    }
    out += k;
    out += ": ";
    out += secret ? std::string_view("[redacted]") : std::string_view(v);
    out += "; ";
  }
  return out;
}

}  // namespace platform::http
