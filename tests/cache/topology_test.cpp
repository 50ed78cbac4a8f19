// The cache over a Redis Cluster and over TLS, on the real servers that
// scripts/test starts (VX_REDIS_CLUSTER_ADDRS, VX_REDIS_TLS_ADDR,
// VX_REDIS_CA_FILE).
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "model/user_model.h"
#include "platform/cache/cache.h"
#include "platform/cache/cluster.h"
#include "platform/sql/conn.h"
#include "tests/support/support.h"

namespace {

using platform::cache::Cache;
using platform::cache::Cluster;
using platform::cache::KeySlot;
using platform::cache::NodeConf;
using platform::cache::Redis;

// Handed to each Cache built directly in these tests. Cache::Get does not return it for an absent
// key here: a miss is a successful result holding an empty optional.
const platform::Error kNotFound = platform::Error::Sentinel("sql: no rows in result set");

std::string Unique(const std::string& what) {
  static std::mt19937_64 rng{std::random_device{}()};
  return "test:topology:" + what + ":" + std::to_string(getpid()) + ":" + std::to_string(rng());
}

// Host carries the whole comma-separated address list as one string. The Cluster constructor takes
// the same form, which is why a test can pass ClusterNode().Host straight to it.
NodeConf ClusterNode() {
  NodeConf n;
  n.Host = testsupport::Env("VX_REDIS_CLUSTER_ADDRS");
  n.Type = "cluster";
  return n;
}

NodeConf TlsNode() {
  NodeConf n;
  n.Host = testsupport::Env("VX_REDIS_TLS_ADDR");
  n.Tls = true;
  return n;
}

// Splits at commas: "h:1,h:2" gives "h:1" and "h:2", the last piece ending at the string's end. A
// trailing comma adds no empty entry, because start then equals the size, and an unset variable
// that reads as empty gives an empty list.
std::vector<std::string> ClusterAddrs() {
  std::vector<std::string> out;
  std::string all = testsupport::Env("VX_REDIS_CLUSTER_ADDRS");
  size_t start = 0;
  while (start < all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    out.push_back(all.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

TEST(KeySlot, MatchesTheServersSlotsAndHashTags) {
  auto addrs = ClusterAddrs();
  ASSERT_FALSE(addrs.empty());
  Redis node(addrs[0], "");
  // The server is the reference for the awkward brace cases. In "foo{}{bar}" the first tag is
  // empty, so the whole key is hashed; "foo{{bar}}zap" hashes "{bar"; "foo{bar}{zap}" hashes only
  // "bar"; an unclosed brace is no tag at all.
  const std::vector<std::string> keys = {
      "", "foo", "123456789", "cache:user:id:42", "{user1000}.following", "{user1000}.followers",
      "foo{}{bar}", "foo{{bar}}zap", "foo{bar}{zap}", "{", "}{x}", "中文键", "a{b"};
  for (const auto& k : keys) {
    auto r = node.Do({"CLUSTER", "KEYSLOT", k});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(KeySlot(k), r->integer) << k;
  }
  // 0x31C3 is 12739, below the 16384 slots, so the checksum and the slot are the same number here.
  EXPECT_EQ(KeySlot("123456789"), 0x31C3);  // the CRC16/XMODEM check value
  EXPECT_EQ(KeySlot("{user1000}.following"), KeySlot("{user1000}.followers"));
}

TEST(ClusterCache, KeysOnDifferentSlotsLiveOnTheirOwners) {
  auto c = Cache::New({ClusterNode()}, kNotFound);
  ASSERT_TRUE(c) << c.error().message();
  // With a single node configured, any key leads to it. The cast to a reference throws if the node
  // is not a Cluster, which ends the test.
  auto& cluster = dynamic_cast<Cluster&>((*c)->NodeFor("x"));
  std::vector<std::string> keys;
  std::set<int> slots;
  std::set<std::string> owners;
  for (int i = 0; i < 30; ++i) {
    keys.push_back(Unique("k" + std::to_string(i)));
    ASSERT_FALSE((*c)->Set(keys.back(), "v" + std::to_string(i)));
    slots.insert(KeySlot(keys.back()));
  }
  for (int i = 0; i < 30; ++i) {
    auto got = (*c)->Get(keys[i]);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->value_or("<nil>"), "v" + std::to_string(i));
    // Stored on the master owning the slot: asked directly, it answers
    // without a redirect.
    auto owner = cluster.NodeOf(keys[i]);
    ASSERT_TRUE(owner) << owner.error().message();
    owners.insert(*owner);
    Redis direct(*owner, "");
    auto d = direct.Get(keys[i]);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->value_or("<nil>"), "v" + std::to_string(i));
  }
  // Thirty random keys over 16384 slots rarely collide, so 20 is a loose bound. Missing one of
  // three evenly loaded owners has a chance of about 3 * (2/3)^30, near 0.00002.
  EXPECT_GT(slots.size(), 20u);
  EXPECT_EQ(owners.size(), 3u);
  auto ttl = (*c)->Ttl(keys[0]);
  ASSERT_TRUE(ttl);
  // Set was given no expiry, yet the key must have one.
  EXPECT_GT(*ttl, 0);
  // One delete of keys on many slots and nodes.
  EXPECT_FALSE((*c)->Del(keys));
  for (const auto& k : keys) {
    auto got = (*c)->Get(k);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value()) << k;
  }
}

TEST(ClusterCache, FollowsAskDuringMigrationAndMovedAfterIt) {
  Cluster cluster(ClusterNode().Host, "");
  // Both keys share the braces' content and therefore one slot, so moving that slot affects the
  // two together.
  std::string tag = "{" + Unique("tag") + "}";
  std::string old_key = tag + "old", new_key = tag + "new";
  int slot = KeySlot(old_key);
  ASSERT_FALSE(cluster.SetEx(old_key, "before", 600));
  auto from = cluster.NodeOf(old_key);
  ASSERT_TRUE(from);
  std::string to;
  // Takes the last listed address that is not the owner. The comparison is textual, so NodeOf and
  // the environment list must write addresses the same way.
  for (const auto& a : ClusterAddrs()) {
    if (a != *from) to = a;
  }
  ASSERT_FALSE(to.empty());
  Redis src(*from, ""), dst(to, "");
  auto src_id = src.Do({"CLUSTER", "MYID"});
  auto dst_id = dst.Do({"CLUSTER", "MYID"});
  ASSERT_TRUE(src_id && dst_id);
  std::string s = std::to_string(slot);
  // The importing side is prepared first. Once the source is marked as migrating it starts sending
  // clients to the target, which would turn them away if it were not yet importing.
  ASSERT_TRUE(dst.Do({"CLUSTER", "SETSLOT", s, "IMPORTING", src_id->str}));
  ASSERT_TRUE(src.Do({"CLUSTER", "SETSLOT", s, "MIGRATING", dst_id->str}));

  // Migrating: a key the old owner no longer has is asked of the new one.
  auto miss = cluster.Get(new_key);
  ASSERT_TRUE(miss) << miss.error().message();
  EXPECT_FALSE(miss->has_value());
  ASSERT_FALSE(cluster.SetEx(new_key, "during", 600));
  // ASKING covers just the next command on the same connection, so the two are sent as one
  // sequence. Without it the target would answer with a redirect, as it does not own the slot yet.
  // The returned reply is that of the GET.
  auto at_dst = dst.DoSequence({{"ASKING"}, {"GET", new_key}});
  ASSERT_TRUE(at_dst) << at_dst.error().message();
  EXPECT_EQ(at_dst->str, "during");
  // This key has not been moved, so the source still answers for it directly even though the slot
  // is migrating.
  auto old_still = cluster.Get(old_key);
  ASSERT_TRUE(old_still);
  EXPECT_EQ(old_still->value_or("<nil>"), "before");

  // Done: the slot belongs to the new owner; the client's map is stale
  // until the MOVED reply.
  auto host = to.substr(0, to.rfind(':')), port = to.substr(to.rfind(':') + 1);
  // The empty argument stands where a single key would go, since the keys follow KEYS. The key
  // must leave before the slot is reassigned, because a node will not give up a slot that still
  // holds keys.
  ASSERT_TRUE(src.Do({"MIGRATE", host, port, "", "0", "5000", "KEYS", old_key}));
  for (const auto& a : ClusterAddrs()) {
    Redis n(a, "");
    ASSERT_TRUE(n.Do({"CLUSTER", "SETSLOT", s, "NODE", dst_id->str}));
  }
  auto moved = cluster.Get(old_key);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->value_or("<nil>"), "before");
  // The redirect must also have updated the client's map, not just served that one read.
  auto now_at = cluster.NodeOf(old_key);
  ASSERT_TRUE(now_at);
  EXPECT_EQ(*now_at, to);

  // Put the slot back where it was.
  ASSERT_TRUE(cluster.Del({old_key, new_key}));
  for (const auto& a : ClusterAddrs()) {
    Redis n(a, "");
    ASSERT_TRUE(n.Do({"CLUSTER", "SETSLOT", s, "NODE", src_id->str}));
  }
}

TEST(TlsCache, VerifiedConnectionWorksAndAWrongCaIsRefused) {
  // The CA comes from the option, or from VX_REDIS_CA_FILE when the option
  // is empty (as in the service); an address by name is checked by name.
  std::string ca = testsupport::Env("VX_REDIS_CA_FILE");
  NodeConf by_name = TlsNode();
  by_name.Host = "localhost" + by_name.Host.substr(by_name.Host.rfind(':'));
  platform::cache::CacheOptions with_ca;
  with_ca.redis.tls_ca_file = ca;
  struct {
    NodeConf node;
    platform::cache::CacheOptions opts;
  } good[] = {{TlsNode(), with_ca}, {TlsNode(), {}}, {by_name, with_ca}};
  for (auto& g : good) {
    auto c = Cache::New({g.node}, kNotFound, g.opts);
    ASSERT_TRUE(c);
    std::string key = Unique("tls");
    ASSERT_FALSE((*c)->Set(key, "secret-free")) << g.node.Host;
    auto got = (*c)->Get(key);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->value_or("<nil>"), "secret-free");
    EXPECT_FALSE((*c)->Del({key}));
  }

  // A CA that did not sign the server's certificate.
  std::string dir = testsupport::Env("VX_SCRATCH") + "/other-ca-" + std::to_string(getpid());
  int status = 0;
  // The && chain makes status nonzero if either the directory or the certificate could not be
  // made. -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
  testsupport::Shell("mkdir -p " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other -keyout " +
                         dir + "/ca.key -out " + dir + "/ca.crt 2>/dev/null",
                     &status);
  ASSERT_EQ(status, 0);
  platform::cache::CacheOptions wrong;
  wrong.redis.tls_ca_file = dir + "/ca.crt";
  auto c = Cache::New({TlsNode()}, kNotFound, wrong);
  // Building the cache succeeds even with the wrong CA. The handshake failure shows up at the
  // first command.
  ASSERT_TRUE(c);
  auto got = (*c)->Get(Unique("tls"));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("certificate verify failed"), std::string::npos) << got.error().message();

  // Plain TCP to the TLS port fails instead of hanging or misreading.
  auto plain = Cache::New({NodeConf{TlsNode().Host, "node", "", false, 100}}, kNotFound);
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)->Get(Unique("plain")));
}

// One random number feeds the three identifying fields, keeping users apart. For 3141592653 the
// mobile is "139" plus the first eight digits, 13931415926; the openid and username carry the full
// number.
model::User NewUser(const std::string& tag) {
  model::User u;
  std::string r = std::to_string(std::random_device{}());
  u.Mobile = "139" + r.substr(0, 8);
  u.WeixinOpenid = "openid-" + tag + "-" + r;
  u.Username = "user-" + tag + "-" + r;
  u.Nickname = "李四";
  return u;
}

TEST(UserModelCache, CachedReadsAndFacadeOverClusterAndTls) {
  std::string db = testsupport::CreateDatabase("cachetopo");
  auto conn = platform::sql::SqlConn::Open(testsupport::DsnFor(db), {}, platform::sql::LogStyle::kNone);
  ASSERT_TRUE(conn);
  const NodeConf nodes[] = {ClusterNode(), TlsNode()};
  for (const auto& node : nodes) {
    SCOPED_TRACE(node.Host);
    auto users = model::NewUserModel(*conn, {node});
    ASSERT_TRUE(users) << users.error().message();
    // Rows of several ids: their keys fall on different slots.
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 6; ++i) {
      auto ins = (*users)->Insert(NewUser("topo"));
      ASSERT_TRUE(ins) << ins.error().message();
      ids.push_back(ins->LastInsertId);
      auto first = (*users)->FindOne(ids.back());
      ASSERT_TRUE(first) << first.error().message();
    }
    // Gone from MySQL, still served from Redis: the reads were cached.
    testsupport::MysqlQuery(db, "DELETE FROM vorlix_user");
    for (auto id : ids) {
      auto again = (*users)->FindOne(id);
      ASSERT_TRUE(again) << again.error().message();
      EXPECT_EQ(again->Id, id);
    }
    // A missing row is remembered as missing.
    EXPECT_EQ((*users)->FindOne(ids.back() + 1000).error(), platform::sql::ErrNotFound);
    // The facade.
    auto facade = (*users)->CacheStorage();
    std::string key = Unique("facade");
    ASSERT_FALSE(facade->SetWithExpire(key, std::string("令牌"), std::chrono::seconds(60)));
    std::string back;
    ASSERT_FALSE(facade->GetCache(key, back));
    EXPECT_EQ(back, "令牌");
    // An absent facade key is compared with model::ErrRdsNotFound, whereas the missing row above
    // is compared with platform::sql::ErrNotFound.
    EXPECT_EQ(facade->GetCache(Unique("absent"), back), model::ErrRdsNotFound);
  }
}

}  // namespace
