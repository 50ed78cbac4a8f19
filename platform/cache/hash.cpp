/*
 * Places nodes as weighted hash points on a sorted ring and gives a key to the first point at or
 * after its hash.
 */
#include "platform/cache/hash.h"

#include <algorithm>

namespace platform::cache {

std::uint64_t Hash64(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // FNV alone clusters on short, similar keys; the mix spreads them.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

void ConsistentHash::Add(std::size_t index, std::string_view node, std::int64_t points) {
  // A node with weight 3 hashes "0#addr", "1#addr" and "2#addr", so its points depend on its
  // address alone.
  for (std::int64_t i = 0; i < points; ++i) {
    std::string point = std::to_string(i) + "#" + std::string(node);
    ring_.emplace_back(Hash64(point), index);
  }
  std::sort(ring_.begin(), ring_.end());
}

std::size_t ConsistentHash::Get(std::string_view key) const {
  std::uint64_t h = Hash64(key);
  auto it = std::lower_bound(ring_.begin(), ring_.end(), std::make_pair(h, std::size_t{0}));
  // A hash beyond the last point wraps to the first.
  if (it == ring_.end()) {
    it = ring_.begin();
  }
  return it->second;
}

}  // namespace platform::cache
