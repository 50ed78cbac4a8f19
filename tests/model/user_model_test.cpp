/*
 * Checks the user model and its Redis cache against a real MySQL. Reads by id, user name and open
 * id try Redis first and go to MySQL on a miss, leaving behind the row or a short-lived "*"
 * placeholder; writes delete keys so that the next read is fresh. Several tests change one store
 * behind the model's back and then read through the model, which shows which store answered. Redis
 * is shared between tests, so keys are kept apart by random names and id bases. The last two tests
 * take away Redis and MySQL in turn.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "model/errors.h"
#include "model/user_model.h"
#include "tests/model/fixture.h"

namespace {

using modeltest::RedisGet;
using modeltest::RedisTtl;

// The user name and open id carry a random number because the Redis keys built from them are
// shared between tests and runs. The mobile takes up to eight digits of the same number. The
// nickname ends in a character of four UTF-8 bytes, so storing it also tests the column's
// character set.
model::User NewUser(const std::string& tag) {
  model::User u;
  std::string r = std::to_string(modeltest::Random());
  u.Mobile = "138" + r.substr(0, 8);
  u.Avatar = "https://img.example/a.png";
  u.WeixinOpenid = "openid-" + tag + "-" + r;
  u.Birthday = 19900101;
  u.RegisterTime = 1714527000;
  u.LastLoginTime = 1714527600;
  u.Nickname = "张三😀";
  u.ErpId = "erp-" + tag;
  u.Username = "user-" + tag + "-" + r;
  u.Gender = 1;
  u.UserLevelId = 2;
  u.RegisterIp = "10.0.0.1";
  return u;
}

// Gives the same form as MySQL's HEX(): two upper-case digits per byte, so 0xE5 becomes E5. The
// loop variable must be unsigned, because where char is signed a byte from 0x80 up would give a
// negative index.
std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string IdKey(std::int64_t id) { return "cache:user:id:" + std::to_string(id); }

// Bounds for the seconds left on a one-week expiry that may vary by 5 percent: 574560 less one
// second for time already passed, up to 635040.
constexpr long long kWeekLow = 604800 * 95 / 100 - 1;
constexpr long long kWeekHigh = 604800 * 105 / 100;

// The cache holds rows written by earlier builds of the service: a user row
// keeps its JSON form (every column key in column order), both as written
// and as read back.
TEST(UserModel, CachedRowKeepsItsStoredForm) {
  modeltest::Storage s;
  model::User u = NewUser("form");
  auto ins = s.users->Insert(u);
  ASSERT_TRUE(ins) << ins.error().message();
  u.Id = ins->LastInsertId;
  // The JSON is spelled out by hand, so a changed key, order or number form in the model shows up.
  // Values are joined in without escaping, so this works just for texts that need none, as those
  // from NewUser.
  auto stored_form = [](const model::User& x) {
    return "{\"mobile\":\"" + x.Mobile + "\",\"avatar\":\"" + x.Avatar + "\",\"weixin_openid\":\"" +
           x.WeixinOpenid + "\",\"password\":\"" + x.Password + "\",\"birthday\":" + std::to_string(x.Birthday) +
           ",\"register_time\":" + std::to_string(x.RegisterTime) +
           ",\"last_login_time\":" + std::to_string(x.LastLoginTime) + ",\"nickname\":\"" + x.Nickname +
           "\",\"id\":" + std::to_string(x.Id) + ",\"erp_id\":\"" + x.ErpId + "\",\"username\":\"" + x.Username +
           "\",\"gender\":" + std::to_string(x.Gender) + ",\"user_level_id\":" + std::to_string(x.UserLevelId) +
           ",\"register_ip\":\"" + x.RegisterIp + "\",\"last_login_ip\":\"" + x.LastLoginIp + "\"}";
  };

  ASSERT_TRUE(s.users->FindOne(u.Id));
  EXPECT_EQ(RedisGet(IdKey(u.Id)), stored_form(u));

  // A row in that form is served as it stands, without reading MySQL.
  model::User earlier = u;
  // Redis alone gets this nickname. MySQL keeps the first one, so reading "earlier" back shows
  // that the cached text was parsed and used.
  earlier.Nickname = "earlier";
  ASSERT_FALSE(modeltest::Rds().SetEx(IdKey(u.Id), stored_form(earlier), 60));
  auto found = s.users->FindOne(u.Id);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, earlier);
}

TEST(UserModel, InsertFindUpdateDeleteKeepTheCacheInStep) {
  modeltest::Storage s;
  model::User u = NewUser("crud");
  auto ins = s.users->Insert(u);
  ASSERT_TRUE(ins) << ins.error().message();
  EXPECT_EQ(ins->RowsAffected, 1);
  u.Id = ins->LastInsertId;
  EXPECT_EQ(u.Id, s.id_base);
  // HEX: the mariadb client's own character set may not show the emoji.
  EXPECT_EQ(s.Query("select erp_id, del_flag, hex(nickname) from vorlix_user where id = " + std::to_string(u.Id)),
            u.ErpId + "\t0\t" + Hex(u.Nickname));

  auto found = s.users->FindOne(u.Id);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, u);
  EXPECT_NE(RedisGet(IdKey(u.Id)), "<nil>");
  // RedisTtl gives -100 when its call fails, which also breaks the lower bound.
  EXPECT_GE(RedisTtl(IdKey(u.Id)), kWeekLow);
  EXPECT_LE(RedisTtl(IdKey(u.Id)), kWeekHigh);

  // The second read is served by Redis: a change made behind the model's
  // back is not seen.
  s.Query("update vorlix_user set nickname = 'behind' where id = " + std::to_string(u.Id));
  EXPECT_EQ(s.users->FindOne(u.Id)->Nickname, u.Nickname);

  // An update deletes the id and user-name keys, so the next read is fresh.
  auto by_name = s.users->FindOneByUsername(u.Username);
  // This read fills the user-name key. Without it, the check below that Update removed that key
  // would prove nothing.
  ASSERT_TRUE(by_name);
  u.Nickname = "李四";
  ASSERT_FALSE(s.users->Update(u));
  EXPECT_EQ(RedisGet(IdKey(u.Id)), "<nil>");
  EXPECT_EQ(RedisGet("cache:user:username:" + u.Username), "<nil>");
  EXPECT_EQ(s.users->FindOne(u.Id)->Nickname, "李四");

  ASSERT_FALSE(s.users->Delete(u.Id));
  EXPECT_EQ(s.Query("select count(*) from vorlix_user where id = " + std::to_string(u.Id)), "0");
  // The read before the delete cached the row again, so a missing key here is the work of Delete.
  EXPECT_EQ(RedisGet(IdKey(u.Id)), "<nil>");
  auto gone = s.users->FindOne(u.Id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), model::ErrNotFound);
  EXPECT_EQ(gone.error().message(), "sql: no rows in result set");
  EXPECT_EQ(s.users->Delete(u.Id), model::ErrNotFound);
}

TEST(UserModel, MissingRowIsRememberedBrieflyAsPlaceholder) {
  modeltest::Storage s;
  std::int64_t id = s.id_base + 999;
  auto miss = s.users->FindOne(id);
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error(), model::ErrNotFound);
  EXPECT_EQ(RedisGet(IdKey(id)), "*");
  // The placeholder lives about a minute, within 5 percent: 57 to 63 seconds, with one more second
  // allowed for time passed.
  EXPECT_GE(RedisTtl(IdKey(id)), 56);
  EXPECT_LE(RedisTtl(IdKey(id)), 63);

  // While the placeholder lives MySQL is not asked again.
  s.Query("insert into vorlix_user (id, username, weixin_openid) values (" + std::to_string(id) + ", 'late', 'late')");
  EXPECT_EQ(s.users->FindOne(id).error(), model::ErrNotFound);
  // Deleting the key stands in for its expiry, so the test need not wait a minute.
  ASSERT_TRUE(modeltest::Rds().Del({IdKey(id)}));
  auto now_found = s.users->FindOne(id);
  ASSERT_TRUE(now_found);
  EXPECT_EQ(now_found->Username, "late");
}

TEST(UserModel, FindByUsernameCachesTheIdAndTheRow) {
  modeltest::Storage s;
  model::User u = NewUser("name");
  u.Id = s.users->Insert(u)->LastInsertId;
  std::string name_key = "cache:user:username:" + u.Username;

  auto first = s.users->FindOneByUsername(u.Username);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, u);
  // The name key holds just the id as decimal text and the row sits under the id key. A lookup by
  // name therefore takes two steps, and a change to the row has one copy to drop.
  EXPECT_EQ(RedisGet(name_key), std::to_string(u.Id));
  EXPECT_NE(RedisGet(IdKey(u.Id)), "<nil>");
  // The row outlives the name key that points at it by 5 seconds.
  long long gap = RedisTtl(IdKey(u.Id)) - RedisTtl(name_key);
  // One second either way covers rounding to whole seconds and the time between the two TTL calls.
  EXPECT_GE(gap, 4);
  EXPECT_LE(gap, 6);

  s.Query("update vorlix_user set nickname = 'behind' where id = " + std::to_string(u.Id));
  EXPECT_EQ(s.users->FindOneByUsername(u.Username)->Nickname, u.Nickname);
  // A name hit whose row key has gone reads the row by id.
  ASSERT_TRUE(modeltest::Rds().Del({IdKey(u.Id)}));
  EXPECT_EQ(s.users->FindOneByUsername(u.Username)->Nickname, "behind");

  // A random name keeps a placeholder from an earlier run from answering in place of the table.
  auto none = s.users->FindOneByUsername("nobody-" + std::to_string(modeltest::Random()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), model::ErrNotFound);
}

TEST(UserModel, InsertClearsAStaleUsernamePlaceholder) {
  modeltest::Storage s;
  model::User u = NewUser("stale");
  // Looking up the name before the user exists leaves "*" under its key. If Insert did not delete
  // it, the new user would be reported missing until the placeholder expired.
  EXPECT_EQ(s.users->FindOneByUsername(u.Username).error(), model::ErrNotFound);
  EXPECT_EQ(RedisGet("cache:user:username:" + u.Username), "*");
  ASSERT_TRUE(s.users->Insert(u));
  EXPECT_EQ(RedisGet("cache:user:username:" + u.Username), "<nil>");
  EXPECT_TRUE(s.users->FindOneByUsername(u.Username));
}

TEST(UserModel, FindByOpenIdIsCachedAndConcurrentReadsAgree) {
  modeltest::Storage s;
  model::User u = NewUser("openid");
  u.Id = s.users->Insert(u)->LastInsertId;
  std::vector<std::thread> threads;
  // Each slot starts as the failure "not run", so a thread that stored nothing is noticed below.
  std::vector<platform::Result<model::User>> got(8, platform::Fail("not run"));
  for (size_t i = 0; i < got.size(); ++i) {
    // Each thread writes its own slot and the vector keeps its size, so no lock is needed. The
    // index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads.
    threads.emplace_back([&, i] { got[i] = s.users->FindOneByWeiXinOpenId(u.WeixinOpenid); });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (const auto& g : got) {
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(*g, u);
  }
  EXPECT_NE(RedisGet("cache:user:weixin_openid:" + u.WeixinOpenid), "<nil>");
  s.Query("update vorlix_user set nickname = 'behind' where id = " + std::to_string(u.Id));
  EXPECT_EQ(s.users->FindOneByWeiXinOpenId(u.WeixinOpenid)->Nickname, u.Nickname);
  EXPECT_EQ(s.users->FindOneByWeiXinOpenId("missing-" + std::to_string(modeltest::Random())).error(),
            model::ErrNotFound);
}

TEST(UserModel, DuplicateOpenIdIsRefusedByTheTable) {
  modeltest::Storage s;
  model::User u = NewUser("dup");
  ASSERT_TRUE(s.users->Insert(u));
  // With a new user name, a clash on the name cannot be what refuses the second row.
  u.Username += "-other";
  auto again = s.users->Insert(u);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("Duplicate entry"), std::string::npos) << again.error().message();
}

TEST(UserModel, RedisDownFailsReadsButWritesStillSucceed) {
  modeltest::Storage s;
  platform::cache::NodeConf dead;
  // A free port has no listener, so connections are refused at once instead of timing out.
  dead.Host = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  auto users = model::NewUserModel(*s.conn, platform::cache::ClusterConf{dead});
  ASSERT_TRUE(users);
  model::User u = NewUser("rdsdown");
  auto ins = (*users)->Insert(u);  // the failed key delete is logged and retried
  ASSERT_TRUE(ins) << ins.error().message();
  auto read = (*users)->FindOne(ins->LastInsertId);
  ASSERT_FALSE(read);
  // MySQL holds the row, yet the read fails: it does not fall back to the database when Redis
  // cannot be reached. The error must differ from ErrNotFound, or an outage would look like a
  // missing user.
  EXPECT_NE(read.error(), model::ErrNotFound);
  EXPECT_NE(read.error().message().find("connection refused"), std::string::npos) << read.error().message();
}

TEST(UserModel, MySqlDownSurfacesAndStoresNothing) {
  std::string dsn = testsupport::Env("VX_MYSQL_USER") + ":" + testsupport::Env("VX_MYSQL_PASS") + "@tcp(127.0.0.1:" +
                    std::to_string(testsupport::FreePort()) + ")/nodb?timeout=2s";
  auto conn = platform::sql::SqlConn::Open(dsn, {}, platform::sql::LogStyle::kNone);
  // Opening reports no error although no server listens; the failure first shows in the read.
  ASSERT_TRUE(conn) << conn.error().message();
  auto users = model::NewUserModel(*conn, modeltest::Storage::RedisNodes());
  ASSERT_TRUE(users);
  std::int64_t id = static_cast<std::int64_t>(modeltest::Random() % 1000000000) + 5000000000;
  auto read = (*users)->FindOne(id);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error(), model::ErrNotFound);
  // Neither a row nor "*" may be stored. A placeholder left by a failed query would hide an
  // existing user until it expired.
  EXPECT_EQ(RedisGet(IdKey(id)), "<nil>");
}

}  // namespace
