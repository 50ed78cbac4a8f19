/*
 * Reads and writes text in Redis nodes picked by key, and loads it through a query on a miss.
 * DoTake works inside flight_, where GetDecoded looks the key up first and the query's text or the
 * placeholder is stored afterwards. Deletes that fail go onto retries_, which a background thread
 * works through until the destructor sets stopping_. A node's index links nodes_, ring_ and the
 * retries, so the order of nodes_ must not change after New.
 */
#include "platform/cache/cache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/log/log.h"

namespace platform::cache {

namespace {

std::string JoinKeys(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) {
      out += ',';
    }
    out += k;
  }
  return out;
}

}  // namespace

Cache::Cache(Error not_found, CacheOptions opts)
    : not_found_(std::move(not_found)), opts_(std::move(opts)), rand_(std::random_device{}()) {}

Result<std::unique_ptr<Cache>> Cache::New(const ClusterConf& nodes, Error not_found, CacheOptions opts) {
  long double total = 0;  // wide: a sum of large weights must not overflow
  for (const auto& n : nodes) {
    total += static_cast<long double>(n.Weight);
  }
  if (nodes.empty() || total < 1) {
    return Fail("no cache nodes");
  }
  for (const auto& n : nodes) {
    if (n.Type != "node" && n.Type != "cluster") {
      return Fail("redis " + n.Host + ": unknown Type " + n.Type);
    }
  }
  // Each node owns as many ring points as its weight; huge weights are
  // scaled down together so the ring stays small and the shares hold.
  constexpr long long kMaxPoints = 1000000;
  std::unique_ptr<Cache> c(new Cache(std::move(not_found), opts));
  for (size_t i = 0; i < nodes.size(); ++i) {
    RedisOptions ro = c->opts_.redis;
    ro.tls = nodes[i].Tls;
    if (nodes[i].Type == "cluster") {
      c->nodes_.push_back(std::make_unique<Cluster>(nodes[i].Host, nodes[i].Pass, ro));
    } else {
      c->nodes_.push_back(std::make_unique<Redis>(nodes[i].Host, nodes[i].Pass, ro));
    }
    long long points = nodes[i].Weight;
    // Weights 3000000 and 1000000 sum to 4000000 and become 750000 and 250000 points. The lower
    // bound of 1 keeps a node of small positive weight on the ring.
    if (total > kMaxPoints && points > 0) {
      points = std::max<long long>(1, static_cast<long long>(static_cast<long double>(points) * kMaxPoints / total));
    }
    c->ring_.Add(i, nodes[i].Host, points);
  }
  return c;
}

Cache::~Cache() {
  {
    std::lock_guard lock(clean_mu_);
    // Set under clean_mu_ so the cleaner cannot check the flag, miss the notify and then sleep.
    // Retries still queued are dropped, while a delete already running is waited for by the join.
    stopping_ = true;
  }
  clean_cv_.notify_all();
  if (cleaner_.joinable()) {
    cleaner_.join();
  }
}

Client& Cache::NodeFor(std::string_view key) const {
  if (nodes_.size() == 1) {
    return *nodes_[0];
  }
  return *nodes_[ring_.Get(key)];
}

// Multiplies by a fresh random factor so entries stored together do not all expire together. Seven
// days at deviation 0.05 gives roughly 574560 to 635040 seconds; results under one second become
// 1.
std::chrono::seconds Cache::Around(std::chrono::seconds expiry) const {
  double f = 1;
  {
    std::lock_guard lock(rand_mu_);
    std::uniform_real_distribution<double> dist(1 - opts_.deviation, 1 + opts_.deviation);
    f = dist(rand_);
  }
  auto s = static_cast<long long>(std::floor(static_cast<double>(expiry.count()) * f));
  return std::chrono::seconds(s < 1 ? 1 : s);
}

Result<std::optional<std::string>> Cache::Get(std::string_view key) const { return NodeFor(key).Get(key); }

Error Cache::Set(std::string_view key, std::string_view text) const {
  return SetWithExpire(key, text, Around(opts_.expiry));
}

Error Cache::SetWithExpire(std::string_view key, std::string_view text, std::chrono::seconds expiry) const {
  // Redis refuses EX 0; an expiry under one second keeps the key for one.
  return NodeFor(key).SetEx(key, text, expiry.count() < 1 ? 1 : expiry.count());
}

Error Cache::SetNotFound(std::string_view key) const {
  return SetWithExpire(key, kPlaceholder, Around(opts_.not_found_expiry));
}

Result<std::int64_t> Cache::Ttl(std::string_view key) const { return NodeFor(key).Ttl(key); }

Error Cache::Del(const std::vector<std::string>& keys) const {
  if (keys.empty()) {
    return {};
  }
  std::map<std::size_t, std::vector<std::string>> by_node;
  for (const auto& k : keys) {
    std::size_t i = nodes_.size() == 1 ? 0 : ring_.Get(k);
    by_node[i].push_back(k);
  }
  Error first;
  for (auto& [node, node_keys] : by_node) {
    auto r = nodes_[node]->Del(node_keys);
    if (!r) {
      VX_LOG_ERROR("failed to clear cache with keys: {}, error: {}", Quote(JoinKeys(node_keys)),
                   r.error().message());
      RetryDelete(node, std::move(node_keys));
      if (!first) {
        first = r.error();
      }
    }
  }
  return first;
}

void Cache::RetryDelete(std::size_t node, std::vector<std::string> keys) const {
  {
    std::lock_guard lock(clean_mu_);
    if (stopping_) {
      return;
    }
    retries_.push_back({node, std::move(keys), 0, std::chrono::steady_clock::now() + opts_.delete_retry_interval});
    if (!cleaner_.joinable()) {
      cleaner_ = std::thread([this] { CleanerLoop(); });
    }
  }
  clean_cv_.notify_all();
}

// Retries are queued with the same delay under the same lock, so the deque is in due order and
// waiting for the front one is enough. Each wake goes back to the top because the flag or the
// queue may have changed.
void Cache::CleanerLoop() const {
  std::unique_lock lock(clean_mu_);
  while (!stopping_) {
    if (retries_.empty()) {
      clean_cv_.wait(lock);
      continue;
    }
    auto due = retries_.front().due;
    if (std::chrono::steady_clock::now() < due) {
      clean_cv_.wait_until(lock, due);
      continue;
    }
    Retry task = std::move(retries_.front());
    retries_.pop_front();
    // The lock is dropped for the network call so that callers queuing more retries do not wait on
    // Redis.
    lock.unlock();
    auto r = nodes_[task.node]->Del(task.keys);
    lock.lock();
    if (r) {
      continue;
    }
    // The count covers background tries only: with delete_retries 10, the tenth failure here gives
    // up, after eleven deletes in all.
    if (++task.attempts >= opts_.delete_retries) {
      VX_LOG_ERROR("giving up clearing cache with keys: {}, error: {}", Quote(JoinKeys(task.keys)),
                   r.error().message());
      continue;
    }
    task.due = std::chrono::steady_clock::now() + opts_.delete_retry_interval;
    retries_.push_back(std::move(task));
  }
}

Result<Cache::Lookup> Cache::GetDecoded(std::string_view key, const Decode& decode, std::string* text) const {
  Client& node = NodeFor(key);
  auto got = node.Get(key);
  if (!got) {
    return Fail(got.error());
  }
  if (!*got || (*got)->empty()) {
    return Lookup::kMiss;
  }
  const std::string& value = **got;
  // Checked before decoding, since the placeholder is not a row's text and a decoder that rejected
  // it would have it deleted.
  if (value == kPlaceholder) {
    return Lookup::kPlaceholder;
  }
  Error de = decode(value);
  if (!de) {
    if (text != nullptr) {
      *text = std::move(**got);
    }
    return Lookup::kHit;
  }
  VX_LOG_ERROR("unmarshal cache, node: {}, key: {}, value: {}, error: {}", node.Addr(), key, value, de.message());
  if (auto d = node.Del({std::string(key)}); !d) {
    VX_LOG_ERROR("delete invalid cache, node: {}, key: {}, value: {}, error: {}", node.Addr(), key, value,
                 d.error().message());
  }
  return Lookup::kMiss;
}

Error Cache::Take(std::string_view key, const Decode& decode, const Query& query) const {
  return DoTake(key, decode, [&](std::string& text, std::chrono::seconds) { return query(text); });
}

Error Cache::TakeWithExpire(std::string_view key, const Decode& decode, const QueryWithExpire& query) const {
  return DoTake(key, decode, query);
}

// The caller's destination is filled either by decode during the lookup or by decode on the
// resulting text at the end. The decoded flag belongs to this call, so it stays false when another
// caller's lambda did the work, and this caller then decodes the text for itself.
Error Cache::DoTake(std::string_view key, const Decode& decode, const QueryWithExpire& query) const {
  bool fresh = false;
  bool decoded = false;
  auto r = flight_.Do(
      key,
      [&]() -> Result<std::string> {
        std::string hit;
        auto got = GetDecoded(key, decode, &hit);
        if (!got) {
          return Fail(got.error());
        }
        if (*got == Lookup::kPlaceholder) {
          return Fail(not_found_);
        }
        if (*got == Lookup::kHit) {
          decoded = true;
          return hit;
        }
        Client& node = NodeFor(key);
        // Drawn before the query so the query is told the same expiry that the text is stored
        // with.
        auto expiry = Around(opts_.expiry);
        std::string text;
        Error qe = query(text, expiry);
        // Matches by sentinel identity, so an error that merely has the same text counts as a
        // failure and leaves no placeholder.
        if (qe == not_found_) {
          if (Error se = SetNotFound(key)) {
            VX_LOG_ERROR("set placeholder cache, node: {}, key: {}, error: {}", node.Addr(), key, se.message());
          }
          return Fail(not_found_);
        }
        if (qe) {
          return Fail(qe);
        }
        // A failed store is only logged, because the loaded text still answers this caller.
        if (Error se = SetWithExpire(key, text, expiry)) {
          VX_LOG_ERROR("set cache, node: {}, key: {}, error: {}", node.Addr(), key, se.message());
        }
        return text;
      },
      &fresh);
  if (!r) {
    return r.error();
  }
  if (fresh && decoded) {
    return {};
  }
  return decode(*r);
}

}  // namespace platform::cache
