#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cache/redis.h"

namespace platform::cache {

inline constexpr int kClusterSlots = 16384;

// The cluster slot of a key: CRC16 (XMODEM) of the key, or of its hash tag
// (the text between the first "{" and the next "}", when not empty), modulo
// 16384. Keys sharing a tag share a slot.
int KeySlot(std::string_view key);

// A client of a Redis Cluster, given one or more seed nodes. The slot map
// is read with CLUSTER SLOTS on first use (nothing is dialled before); a
// MOVED reply updates the slot and refreshes the map, an ASK reply sends the
// one command to the importing node after ASKING. Commands are sent to the
// master serving their key's slot.
class Cluster final : public Client {
 public:
  // seeds: "host:port" addresses separated by commas.
  Cluster(std::string seeds, std::string pass, RedisOptions opts = {});
  ~Cluster() override;

  const std::string& Addr() const override { return seeds_text_; }
  Result<Reply> Do(const std::vector<std::string_view>& args) override;
  // Keys on different slots are deleted slot by slot.
  Result<std::int64_t> Del(const std::vector<std::string>& keys) override;

  // The address serving a key's slot, reading the map first when needed.
  Result<std::string> NodeOf(std::string_view key);
  // Reads the slot map again from the known nodes.
  Error Refresh();

 private:
  Redis& NodeAt(const std::string& addr);
  Result<std::string> Owner(int slot);

  std::string seeds_text_;
  std::vector<std::string> seeds_;
  std::string pass_;
  RedisOptions opts_;

  std::mutex nodes_mu_;
  std::map<std::string, std::unique_ptr<Redis>> nodes_;  // never removed: references stay valid

  std::shared_mutex map_mu_;
  bool loaded_ = false;
  std::vector<std::string> addrs_;             // masters of the map
  std::array<std::int16_t, kClusterSlots> slots_{};  // index into addrs_, -1 unserved
  std::mutex refresh_mu_;
  std::uint64_t generation_ = 0;  // bumped by every successful refresh
};

}  // namespace platform::cache
