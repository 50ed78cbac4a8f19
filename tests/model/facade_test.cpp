/*
 * Exercises the cache object that a user model hands out through CacheStorage, against the shared
 * test Redis. The tests write through the facade and then read the raw key with RedisGet or
 * RedisTtl, or plant raw text first and read it through the facade, so both the stored form and
 * the returned value are checked. Errors convert to true, which is why success is asserted with
 * ASSERT_FALSE.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cmath>
#include <string>

#include "model/cache.h"
#include "model/errors.h"
#include "tests/model/fixture.h"

namespace {

using modeltest::RedisGet;
using modeltest::RedisTtl;

// The random suffix keeps keys apart in a Redis that outlives each Storage, so a key left by an
// earlier run cannot satisfy or break a test.
std::string Key(const std::string& what) { return "test:facade:" + what + ":" + std::to_string(modeltest::Random()); }

TEST(CacheFacade, MissesAreRdsNotFound) {
  modeltest::Storage s;
  auto cache = s.users->CacheStorage();
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // nullopt: no key
    bool deleted;                       // the read removes the key
  } cases[] = {
      {"missing", std::nullopt, false},
      {"placeholder", "*", false},
      {"empty", "", false},
      {"not json", "not json", true},
      {"wrong type", R"({"a":1})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = Key("miss");
    // Without stored text the key is never written, so the read meets a truly absent key, unlike
    // the "empty" case, where the key exists with no content.
    if (c.stored) {
      ASSERT_FALSE(modeltest::Rds().SetEx(key, *c.stored, 60));
    }
    std::string dest = "untouched";
    platform::Error e = cache->GetCache(key, dest);
    EXPECT_EQ(e, model::ErrRdsNotFound);
    EXPECT_EQ(e.message(), "rds: no rows in result set");
    // A miss must leave the destination alone, even when text was found but could not be parsed
    // into it.
    EXPECT_EQ(dest, "untouched");
    if (c.stored) {
      // Text that does not decode as a string is removed by the failed read, while "*" and the
      // empty text stay in place.
      EXPECT_EQ(RedisGet(key) == "<nil>", c.deleted);
    }
  }
}

TEST(CacheFacade, SetWithExpireUsesWholeSeconds) {
  modeltest::Storage s;
  auto cache = s.users->CacheStorage();
  struct Case {
    double seconds;
    long long ttl;
  } cases[] = {{3600, 3600}, {90.7, 90}, {7080, 7080}};
  for (const auto& c : cases) {
    std::string key = Key("ttl");
    ASSERT_FALSE(cache->SetWithExpire(key, std::string("v"), std::chrono::duration<double>(c.seconds)));
    long long ttl = RedisTtl(key);
    EXPECT_LE(ttl, c.ttl) << c.seconds;
    // One second of slack covers the time that passes between the write and the TTL query.
    EXPECT_GE(ttl, c.ttl - 1) << c.seconds;
  }
}

TEST(CacheFacade, TextIsStoredInJsonQuotesAndReadBackBare) {
  modeltest::Storage s;
  auto cache = s.users->CacheStorage();
  std::string key = Key("text");
  std::string record = R"({"timestamp":1714527000,"type":"JzQrCode","userId":42})";
  ASSERT_FALSE(cache->SetWithExpire(key, record, std::chrono::seconds(3600)));
  // The record is already JSON text, but it is stored as a JSON string, so its inner quotes are
  // escaped and an outer pair is added.
  EXPECT_EQ(RedisGet(key), R"("{\"timestamp\":1714527000,\"type\":\"JzQrCode\",\"userId\":42}")");
  std::string back;
  ASSERT_FALSE(cache->GetCache(key, back));
  EXPECT_EQ(back, record);

  std::string token_key = Key("token");
  ASSERT_FALSE(cache->SetWithExpire(token_key, std::string("ACCESS_TOKEN<1>"), std::chrono::seconds(7080)));
  std::string token;
  ASSERT_FALSE(cache->GetCache(token_key, token));
  EXPECT_EQ(token, "ACCESS_TOKEN<1>");
}

TEST(CacheFacade, SetCacheKeepsAboutAWeekAndRoundTripsValues) {
  modeltest::Storage s;
  auto cache = s.users->CacheStorage();
  std::string key = Key("week");
  boost::json::value v = {{"userId", 42}, {"name", "王五"}};
  ASSERT_FALSE(cache->SetCacheValue(key, v));
  long long ttl = RedisTtl(key);
  // The expiry is spread by about 5 percent around 604800 seconds: the accepted range is 574559 to
  // 635040, with one second of the lower bound allowed for elapsed time.
  EXPECT_GE(ttl, 604800 * 95 / 100 - 1);
  EXPECT_LE(ttl, 604800 * 105 / 100);
  boost::json::value back;
  ASSERT_FALSE(cache->GetCacheValue(key, back));
  EXPECT_EQ(back, v);

  std::string n_key = Key("int");
  // 1234567890123 does not fit in 32 bits, so a narrowing step on the way would change it.
  ASSERT_FALSE(cache->SetCache(n_key, std::int64_t{1234567890123}));
  std::int64_t n = 0;
  ASSERT_FALSE(cache->GetCache(n_key, n));
  EXPECT_EQ(n, 1234567890123);
}

TEST(CacheFacade, ValueWithoutJsonFormStoresNothing) {
  modeltest::Storage s;
  auto cache = s.users->CacheStorage();
  std::string key = Key("nan");
  // JSON has no form for NaN, so encoding fails and the key must stay absent.
  platform::Error e = cache->SetWithExpire(key, std::nan(""), std::chrono::seconds(60));
  EXPECT_TRUE(e);
  EXPECT_EQ(RedisGet(key), "<nil>");
}

TEST(CacheFacade, RedisDownIsAnErrorNotAMiss) {
  modeltest::Storage s;
  platform::cache::NodeConf dead;
  dead.Host = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  auto users = model::NewUserModel(*s.conn, platform::cache::ClusterConf{dead});
  // Building the model succeeds with nothing listening on the port; the failure appears only when
  // a command is sent.
  ASSERT_TRUE(users);
  auto cache = (*users)->CacheStorage();
  std::string dest;
  platform::Error e = cache->GetCache("cache:wechat:token:", dest);
  EXPECT_TRUE(e);
  // Callers can tell an outage from an absent key only if the two errors differ.
  EXPECT_NE(e, model::ErrRdsNotFound);
  EXPECT_TRUE(cache->SetWithExpire("cache:wechat:token:", std::string("t"), std::chrono::seconds(60)));
}

TEST(CacheFacade, NoCacheNodes) {
  modeltest::Storage s;
  auto users = model::NewUserModel(*s.conn, platform::cache::ClusterConf{});
  ASSERT_FALSE(users);
  EXPECT_EQ(users.error().message(), "no cache nodes");
}

}  // namespace
