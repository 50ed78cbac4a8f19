/*
 * Spends each 64-bit draw as sixteen hex digits, lowest bits first, so 20 bytes (40 digits) take
 * three draws, the last partly unused.
 */
#include "platform/base/random.h"

#include <cstdint>
#include <random>

namespace platform {

std::string RandomHex(std::size_t bytes) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  while (out.size() < bytes * 2) {
    std::uint64_t v = rng();
    for (int i = 0; i < 16 && out.size() < bytes * 2; ++i) {
      out += kHex[v & 0xF];
      v >>= 4;
    }
  }
  return out;
}

}  // namespace platform
