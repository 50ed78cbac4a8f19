#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/quote.h"
#include "platform/cache/cluster.h"
#include "platform/cache/conf.h"
#include "platform/cache/hash.h"
#include "platform/cache/redis.h"
#include "platform/cache/single_flight.h"

namespace platform::cache {

// The text stored for "no row": remembered so that repeated reads of a
// missing row do not reach the database.
inline constexpr std::string_view kPlaceholder = "*";

struct CacheOptions {
  std::chrono::seconds expiry = std::chrono::hours(24 * 7);    // rows
  std::chrono::seconds not_found_expiry = std::chrono::minutes(1);  // the placeholder
  double deviation = 0.05;  // each stored expiry is multiplied by [1-d, 1+d]
  RedisOptions redis;
  // A failed delete is retried in the background this often, this many times.
  std::chrono::milliseconds delete_retry_interval{1000};
  int delete_retries = 10;
};

// A cache over one or more Redis nodes; each key lives on one node chosen by
// consistent hashing. A node of Type "cluster" is a whole Redis Cluster
// (Host: its seed addresses, comma-separated) that routes keys by slot.
// Safe for concurrent use.
class Cache {
 public:
  // Decodes cached text into the caller's destination; an error means the
  // text is unusable (it is then deleted and treated as a miss).
  using Decode = std::function<Error(std::string_view text)>;
  // Loads the value on a miss and encodes it into text; returns the cache's
  // not-found error when there is nothing to load.
  using Query = std::function<Error(std::string& text)>;
  // As Query, also given the expiry the value will be stored with.
  using QueryWithExpire = std::function<Error(std::string& text, std::chrono::seconds expiry)>;

  // "no cache nodes" for an empty list or a total weight under 1.
  static Result<std::unique_ptr<Cache>> New(const ClusterConf& nodes, Error not_found, CacheOptions opts = {});
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  const Error& NotFound() const { return not_found_; }
  // The node (or cluster) a key lives on.
  Client& NodeFor(std::string_view key) const;

  // The stored text, or nullopt for a missing key.
  Result<std::optional<std::string>> Get(std::string_view key) const;
  // Stores text for the row expiry varied by the deviation.
  Error Set(std::string_view key, std::string_view text) const;
  // Stores text for exactly the given whole seconds.
  Error SetWithExpire(std::string_view key, std::string_view text, std::chrono::seconds expiry) const;
  // Stores the placeholder for the not-found expiry varied by the deviation.
  Error SetNotFound(std::string_view key) const;
  // Deletes the keys, node by node. A failure is logged and retried in the
  // background; the first failure is also returned.
  Error Del(const std::vector<std::string>& keys) const;
  // Reads the key and hands its text to decode: kHit when it decodes; kMiss
  // for a missing key, an empty value or text that does not decode (logged
  // and deleted); kPlaceholder for the not-found placeholder. Redis
  // failures are errors.
  enum class Lookup { kHit, kMiss, kPlaceholder };
  // The stored text goes to *text on a hit, when given.
  Result<Lookup> GetDecoded(std::string_view key, const Decode& decode, std::string* text = nullptr) const;
  // Seconds to live of a key (-2 missing, -1 no expiry).
  Result<std::int64_t> Ttl(std::string_view key) const;

  // Cached read: a stored value is decoded; the placeholder is the not-found
  // error; on a miss the query runs (once per key at a time within the
  // process) and its text, or the placeholder, is stored.
  Error Take(std::string_view key, const Decode& decode, const Query& query) const;
  Error TakeWithExpire(std::string_view key, const Decode& decode, const QueryWithExpire& query) const;

  // The expiry varied by a random factor in [1-d, 1+d], in whole seconds.
  std::chrono::seconds Around(std::chrono::seconds expiry) const;
  const CacheOptions& Options() const { return opts_; }

 private:
  Cache(Error not_found, CacheOptions opts);
  Error DoTake(std::string_view key, const Decode& decode, const QueryWithExpire& query) const;
  void RetryDelete(std::size_t node, std::vector<std::string> keys) const;
  void CleanerLoop() const;

  Error not_found_;
  CacheOptions opts_;
  std::vector<std::unique_ptr<Client>> nodes_;
  ConsistentHash ring_;
  mutable SingleFlight<std::string> flight_;

  mutable std::mutex rand_mu_;
  mutable std::mt19937_64 rand_;

  struct Retry {
    std::size_t node;
    std::vector<std::string> keys;
    int attempts;
    std::chrono::steady_clock::time_point due;
  };
  mutable std::mutex clean_mu_;
  mutable std::condition_variable clean_cv_;
  mutable std::deque<Retry> retries_;
  mutable std::thread cleaner_;
  mutable bool stopping_ = false;
};

}  // namespace platform::cache
