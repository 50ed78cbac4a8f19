#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

#include "model/user_model.h"
#include "platform/cache/conf.h"
#include "platform/cache/redis.h"
#include "platform/sql/conn.h"
#include "tests/support/support.h"

namespace modeltest {

inline std::uint64_t Random() {
  static std::mt19937_64 rng{std::random_device{}()};
  return rng();
}

// A fresh database with the schema, and the shared test Redis. Ids start at
// a random base so cache keys of different tests and runs never meet.
struct Storage {
  std::string db;
  std::optional<platform::sql::SqlConn> conn;
  std::shared_ptr<model::UserModel> users;
  std::int64_t id_base = 0;

  Storage() {
    db = testsupport::CreateDatabase("model");
    id_base = static_cast<std::int64_t>(Random() % 1000000000000ull) + 1000000;
    testsupport::MysqlQuery(db, "ALTER TABLE vorlix_user AUTO_INCREMENT = " + std::to_string(id_base) +
                                    "; ALTER TABLE vorlix_acquirer_student AUTO_INCREMENT = " +
                                    std::to_string(id_base) + ";");
    auto c = platform::sql::SqlConn::Open(testsupport::DsnFor(db), {}, platform::sql::LogStyle::kNone);
    EXPECT_TRUE(c) << c.error().message();
    conn.emplace(std::move(*c));
    auto u = model::NewUserModel(*conn, RedisNodes());
    EXPECT_TRUE(u) << u.error().message();
    users = *u;
  }

  static platform::cache::ClusterConf RedisNodes() {
    platform::cache::NodeConf n;
    n.Host = testsupport::Env("VX_REDIS_ADDR");
    return {n};
  }

  std::string Query(const std::string& sql) const {
    std::string out = testsupport::MysqlQuery(db, sql);
    while (!out.empty() && out.back() == '\n') {
      out.pop_back();
    }
    return out;
  }
};

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
    s.pop_back();
  }
  return s;
}

// Direct access to the test Redis, to look at what the models stored.
inline platform::cache::Redis& Rds() {
  static platform::cache::Redis r(testsupport::Env("VX_REDIS_ADDR"), "");
  return r;
}
// The stored text, or "<nil>" for a missing key.
inline std::string RedisGet(const std::string& key) {
  auto v = Rds().Get(key);
  EXPECT_TRUE(v) << v.error().message();
  return v && v->has_value() ? **v : "<nil>";
}
inline long long RedisTtl(const std::string& key) {
  auto t = Rds().Ttl(key);
  EXPECT_TRUE(t) << t.error().message();
  return t ? *t : -100;
}

}  // namespace modeltest
