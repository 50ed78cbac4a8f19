/*
 * Routes commands to the master that owns their key's slot and follows the cluster when slots
 * move. Do hashes the key, asks Owner for an address, which loads the map on first use, and sends
 * through the client that NodeAt returns; redirects arrive as error texts and steer the next hop.
 * map_mu_ guards the slot map, nodes_mu_ the clients, and refresh_mu_ lets one caller at a time
 * read the map again. The map lock is not held during network calls.
 */
#include "platform/cache/cluster.h"

#include <utility>

#include "platform/base/integer.h"
#include "platform/base/text.h"

namespace platform::cache {

namespace {

std::uint16_t Crc16(std::string_view s) {
  std::uint16_t crc = 0;
  for (unsigned char c : s) {
    // Each byte enters at the top of the register and is shifted out bit by bit; a set top bit
    // folds in the polynomial 0x1021.
    crc ^= static_cast<std::uint16_t>(c) << 8;
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::vector<std::string> SplitSeeds(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The last part sets start to one past the size, which ends the loop. Empty parts are dropped,
  // so "a, ,b" gives a and b, and a trailing comma does no harm.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      comma = text.size();
    }
    std::string_view part = Trim(std::string_view(text).substr(start, comma - start), " ");
    if (!part.empty()) {
      out.emplace_back(part);
    }
    start = comma + 1;
  }
  return out;
}

std::string HostOf(const std::string& addr) {
  auto colon = addr.rfind(':');
  return colon == std::string::npos ? addr : addr.substr(0, colon);
}

std::string JoinHostPort(const std::string& host, std::int64_t port) {
  // A colon inside the host marks an IPv6 address, which needs brackets to keep its port apart:
  // ::1 and 6380 give [::1]:6380.
  if (host.find(':') != std::string::npos) {
    return "[" + host + "]:" + std::to_string(port);
  }
  return host + ":" + std::to_string(port);
}

// "MOVED 3999 127.0.0.1:6381" / "ASK 3999 127.0.0.1:6381".
bool Redirect(std::string_view message, std::string_view kind, int* slot, std::string* addr) {
  if (message.substr(0, kind.size() + 1) != std::string(kind) + " ") {
    return false;
  }
  message.remove_prefix(kind.size() + 1);
  auto space = message.find(' ');
  if (space == std::string_view::npos) {
    return false;
  }
  auto num = message.substr(0, space);
  // The slot is the leading digits; anything after them is not read.
  auto parsed = ParseDecimal<int>(num, {.trailing = true});
  // The slot later indexes slots_, so a number outside 0 to 16383 is refused here.
  if (!parsed || *parsed < 0 || *parsed >= kClusterSlots) {
    return false;
  }
  *slot = *parsed;
  *addr = std::string(message.substr(space + 1));
  return !addr->empty();
}

}  // namespace

int KeySlot(std::string_view key) {
  auto open = key.find('{');
  if (open != std::string_view::npos) {
    auto close = key.find('}', open + 1);
    // {user}:1 and {user}:2 both hash just "user"; an empty {} or an unclosed brace leaves the
    // whole key hashed.
    if (close != std::string_view::npos && close > open + 1) {
      key = key.substr(open + 1, close - open - 1);
    }
  }
  return Crc16(key) % kClusterSlots;
}

Cluster::Cluster(std::string seeds, std::string pass, RedisOptions opts)
    : seeds_text_(std::move(seeds)), seeds_(SplitSeeds(seeds_text_)), pass_(std::move(pass)), opts_(std::move(opts)) {
  slots_.fill(-1);
}

Cluster::~Cluster() = default;

// Finds or creates the client under nodes_mu_; the connection is dialled later, by the client's
// own Do, outside this lock.
Redis& Cluster::NodeAt(const std::string& addr) {
  std::lock_guard lock(nodes_mu_);
  auto& n = nodes_[addr];
  if (!n) {
    n = std::make_unique<Redis>(addr, pass_, opts_);
  }
  return *n;
}

Error Cluster::Refresh() {
  std::uint64_t seen;
  {
    std::shared_lock lock(map_mu_);
    // Remembered before queueing on refresh_mu_, so a map that another caller installs during the
    // wait shows up as a changed generation.
    seen = generation_;
  }
  std::lock_guard refresh(refresh_mu_);
  {
    // Another caller refreshed while this one waited: its map is as new.
    std::shared_lock lock(map_mu_);
    if (generation_ != seen) {
      return {};
    }
  }
  // Known masters first (they see the current map), then the seeds.
  std::vector<std::string> ask;
  {
    std::shared_lock lock(map_mu_);
    ask = addrs_;
  }
  for (const auto& s : seeds_) {
    ask.push_back(s);
  }
  if (ask.empty()) {
    return Error("redis cluster: no seed nodes");
  }
  Error last;
  for (const auto& addr : ask) {
    auto r = NodeAt(addr).Do({"CLUSTER", "SLOTS"});
    if (!r) {
      last = r.error();
      continue;
    }
    if (r->type != Reply::Type::kArray) {
      last = Error("redis cluster " + addr + ": unexpected CLUSTER SLOTS reply");
      continue;
    }
    // The reply is built into locals and installed only when every range is well formed, so a bad
    // reply leaves the current map in use.
    std::vector<std::string> addrs;
    std::array<std::int16_t, kClusterSlots> slots;
    slots.fill(-1);
    bool ok = true;
    for (const auto& range : r->elements) {
      if (range.type != Reply::Type::kArray || range.elements.size() < 3 ||
          range.elements[0].type != Reply::Type::kInteger || range.elements[1].type != Reply::Type::kInteger ||
          range.elements[2].type != Reply::Type::kArray || range.elements[2].elements.size() < 2) {
        ok = false;
        break;
      }
      const auto& master = range.elements[2].elements;
      // An empty or "?" host means "the address you reached me on".
      std::string host = master[0].str;
      if (host.empty() || host == "?") {
        host = HostOf(addr);
        if (host.size() >= 2 && host.front() == '[') {
          host = host.substr(1, host.size() - 2);
        }
      }
      std::string node = JoinHostPort(host, master[1].integer);
      std::int16_t index = -1;
      // Masters are listed once and reused by index, since one master may serve several ranges.
      for (size_t i = 0; i < addrs.size(); ++i) {
        if (addrs[i] == node) {
          index = static_cast<std::int16_t>(i);
        }
      }
      if (index < 0) {
        addrs.push_back(node);
        index = static_cast<std::int16_t>(addrs.size() - 1);
      }
      std::int64_t from = range.elements[0].integer, to = range.elements[1].integer;
      // Both ends are inclusive; the check keeps the writes below inside the 16384 entries.
      if (from < 0 || to >= kClusterSlots || from > to) {
        ok = false;
        break;
      }
      for (std::int64_t s = from; s <= to; ++s) {
        slots[static_cast<size_t>(s)] = index;
      }
    }
    if (!ok) {
      last = Error("redis cluster " + addr + ": malformed CLUSTER SLOTS reply");
      continue;
    }
    std::unique_lock lock(map_mu_);
    addrs_ = std::move(addrs);
    slots_ = slots;
    loaded_ = true;
    ++generation_;
    return {};
  }
  return last;
}

Result<std::string> Cluster::Owner(int slot) {
  // The first pass may find no map and load it; the second reads what was loaded. An unserved slot
  // fails at once, without a refresh.
  for (int pass = 0; pass < 2; ++pass) {
    {
      std::shared_lock lock(map_mu_);
      if (loaded_) {
        std::int16_t i = slots_[static_cast<size_t>(slot)];
        if (i < 0) {
          return Fail("CLUSTERDOWN Hash slot not served");
        }
        return addrs_[static_cast<size_t>(i)];
      }
    }
    if (Error e = Refresh()) {
      return Fail(e);
    }
  }
  return Fail("redis cluster: no slot map");
}

Result<std::string> Cluster::NodeOf(std::string_view key) { return Owner(KeySlot(key)); }

Result<Reply> Cluster::Do(const std::vector<std::string_view>& args) {
  if (args.size() < 2) {
    // No key: any master answers (PING and the like).
    auto owner = Owner(0);
    if (!owner) {
      return Fail(owner.error());
    }
    return NodeAt(*owner).Do(args);
  }
  // The second word is taken as the key and alone decides the node.
  int slot = KeySlot(args[1]);
  auto owner = Owner(slot);
  if (!owner) {
    return Fail(owner.error());
  }
  std::string addr = *owner;
  bool asking = false;
  bool retried_io = false;
  constexpr int kMaxRedirects = 5;
  for (int hop = 0;; ++hop) {
    // ASKING holds for just the next command on the same connection, hence the pair in one
    // sequence.
    Result<Reply> r = asking ? NodeAt(addr).DoSequence({{"ASKING"}, args}) : NodeAt(addr).Do(args);
    // hop counts from 0, so at most six sends are made; the last error is handed back as it is.
    if (r || hop >= kMaxRedirects) {
      return r;
    }
    const std::string& msg = r.error().message();
    int to_slot = 0;
    std::string to;
    if (Redirect(msg, "MOVED", &to_slot, &to)) {
      // The slot has a new owner for good: note it now, and read the whole
      // map again since a resharding rarely moves one slot alone.
      {
        std::unique_lock lock(map_mu_);
        std::int16_t index = -1;
        for (size_t i = 0; i < addrs_.size(); ++i) {
          if (addrs_[i] == to) {
            index = static_cast<std::int16_t>(i);
          }
        }
        // The new owner may be missing from the map, so it is appended; existing indexes stay
        // valid.
        if (index < 0) {
          addrs_.push_back(to);
          index = static_cast<std::int16_t>(addrs_.size() - 1);
        }
        slots_[static_cast<size_t>(to_slot)] = index;
      }
      (void)Refresh();
      addr = to;
      asking = false;
      continue;
    }
    if (Redirect(msg, "ASK", &to_slot, &to)) {
      // Migrating: only this command goes to the importing node.
      addr = to;
      asking = true;
      continue;
    }
    // These prefixes mean that the node did answer, so the error goes to the caller. Other errors
    // get one refresh, and the command is sent again only if the new map names another address.
    bool reply_error = msg.rfind("ERR ", 0) == 0 || msg.rfind("WRONGTYPE", 0) == 0 || msg.rfind("NOAUTH", 0) == 0 ||
                       msg.rfind("CROSSSLOT", 0) == 0 || msg.rfind("TRYAGAIN", 0) == 0 ||
                       msg.rfind("CLUSTERDOWN", 0) == 0 || msg.rfind("WRONGPASS", 0) == 0;
    if (reply_error || retried_io) {
      return r;
    }
    // The node did not answer: a failover may have moved its slots.
    retried_io = true;
    if (Refresh()) {
      return r;
    }
    auto again = Owner(slot);
    if (!again || *again == addr) {
      return r;
    }
    addr = *again;
    asking = false;
  }
}

Result<std::int64_t> Cluster::Del(const std::vector<std::string>& keys) {
  std::map<int, std::vector<std::string_view>> by_slot;
  for (const auto& k : keys) {
    by_slot[KeySlot(k)].push_back(k);
  }
  std::int64_t removed = 0;
  // Keys sharing a slot go in one DEL. A failure ends the loop, though the slots already handled
  // stay deleted; an empty list sends nothing and returns 0.
  for (auto& [slot, slot_keys] : by_slot) {
    std::vector<std::string_view> args{"DEL"};
    args.insert(args.end(), slot_keys.begin(), slot_keys.end());
    auto r = Do(args);
    if (!r) {
      return Fail(r.error());
    }
    removed += r->integer;
  }
  return removed;
}

}  // namespace platform::cache
