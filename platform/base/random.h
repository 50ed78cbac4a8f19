#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Lowercase hex of `bytes` random bytes (2 * bytes characters), from a
// generator of the calling thread seeded by the system: for ids that must
// not repeat (trace and span ids, multipart boundaries), cheap enough for
// every request.
std::string RandomHex(std::size_t bytes);

}  // namespace platform
