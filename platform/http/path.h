#pragma once

#include <string>
#include <string_view>

#include "platform/http/types.h"

namespace platform::http {

// Lexical cleaning of a slash path: repeated slashes joined, "." and ".."
// resolved (never above the root), rooted, no trailing slash; "" -> "/".
std::string CleanPath(std::string_view p);
// The form routes are matched on (same as CleanPath).
std::string CleanRoutePath(std::string_view p);

// Percent-decodes s; an invalid escape is kept as written. With
// plus_as_space, '+' becomes ' ' (query strings).
std::string PercentDecode(std::string_view s, bool plus_as_space = false);

// Lenient query parse: '&'-separated pairs ("k=v", "k", "k="), each
// decoded with '+' as space. A malformed pair (bad escape, or a ';') is
// dropped; every well-formed pair is kept.
QueryValues ParseQuery(std::string_view raw_query);

}  // namespace platform::http
