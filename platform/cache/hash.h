#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::cache {

// 64-bit hash of a text (FNV-1a with a final avalanche mix).
std::uint64_t Hash64(std::string_view s);

// A consistent-hash ring: each node owns as many points as its weight, so
// keys spread in proportion to the weights, a key always maps to the same
// node, and adding or removing a node moves only that node's share.
class ConsistentHash {
 public:
  // node: a stable identity (the address); weight <= 0 adds no point.
  void Add(std::size_t index, std::string_view node, std::int64_t points);
  bool Empty() const { return ring_.empty(); }
  // The index of the node owning the key; the ring must not be empty.
  std::size_t Get(std::string_view key) const;

 private:
  std::vector<std::pair<std::uint64_t, std::size_t>> ring_;  // sorted by hash
};

}  // namespace platform::cache
