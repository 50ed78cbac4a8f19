/*
 * Stores users in MySQL behind a read-through cache and offers that same cache to the rest of the
 * service as a JSON store. Reads by id or open id keep the whole row as JSON under one key, while
 * a read by user name keeps only the id and goes on to the row under the id key. Writes run their
 * SQL first and drop cache keys afterwards. The functions in namespace user work directly on the
 * session they are given and bypass the cache, so they can take part in the caller's transaction.
 */
#include "model/user_model.h"

#include <boost/json/parse.hpp>

#include <cmath>
#include <utility>

#include "model/columns.h"
#include "model/record_args.h"
#include "model/record_json.h"
#include "platform/log/log.h"

namespace model {

namespace {

constexpr std::string_view kUserTable = "`vorlix_user`";
// The row under the id key outlives the user-name key that points at it.
constexpr std::chrono::seconds kIndexToPrimaryGap{5};

std::string IdKey(std::int64_t id) { return std::string(cacheUserIdPrefix) + std::to_string(id); }
std::string UsernameKey(std::string_view username) { return std::string(cacheUserUsernamePrefix) + std::string(username); }
std::string OpenIdKey(std::string_view openid) { return std::string(cacheUserWeiXinOpenIdPrefix) + std::string(openid); }

// Reads back what FindOneByUsername stores with std::to_string. Only a JSON integer that fits
// int64 passes: 42 is accepted, while "42" in quotes, 42.0 and 9223372036854775808 are errors. On
// an error id is left as it was.
platform::Error DecodeId(std::string_view text, std::int64_t& id) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec) {
    return platform::Error(ec.message());
  }
  if (!v.is_int64()) {
    return platform::Error("json: cannot unmarshal " + std::string(text) + " into an id");
  }
  id = v.get_int64();
  return {};
}

// One object plays two roles, the user model and the cache facade, over the same cache_.
// CacheStorage returns shared_from_this, so the object must be owned by a shared_ptr, and a holder
// of the facade keeps the whole model alive.
class defaultUserModel final : public UserModel, public Cache, public std::enable_shared_from_this<defaultUserModel> {
 public:
  // The statements are built from table_, which therefore has to stay declared before them, as
  // members are initialized in declaration order. User has 15 fields and the insert leaves out id,
  // hence 14 placeholders; a new field in User changes that number as well.
  defaultUserModel(platform::sql::SqlConn conn, std::shared_ptr<platform::cache::Cache> cache)
      : conn_(std::move(conn)),
        cache_(std::move(cache)),
        table_(kUserTable),
        insert_sql_("insert into " + table_ + " (" + UserRowsExpectAutoSet + ") values (" + Placeholders(14) + ")"),
        find_one_sql_("select " + UserRows + " from " + table_ + " where `id` = ? limit 1"),
        by_openid_sql_("select " + UserRows + " from " + table_ + " where `weixin_openid` = ? limit 1"),
        by_username_sql_("select " + UserRows + " from " + table_ + " where `username` = ? limit 1"),
        update_sql_("update " + table_ + " set " + UserRowsWithPlaceHolder + " where `id` = ?"),
        delete_sql_("delete from " + table_ + " where `id` = ?") {}

  std::shared_ptr<const Cache> CacheStorage() const override { return shared_from_this(); }

  platform::Error Delete(std::int64_t id) const override {
    // The row is read first because its user name is needed to build the second cache key. Any
    // error from this read ends the call before the SQL delete.
    auto data = FindOne(id);
    if (!data) {
      return data.error();
    }
    auto r = conn_.Exec(delete_sql_, id);
    if (!r) {
      return r.error();
    }
    // The keys go only after the row is gone; dropped earlier, they could be filled again from the
    // old row by a concurrent read.
    DelCache({UsernameKey(data->Username), IdKey(id)});
    return {};
  }

  platform::Result<User> FindOne(std::int64_t id) const override {
    return CachedRow(IdKey(id), find_one_sql_, platform::sql::Arg(id));
  }

  platform::Result<User> FindOneByWeiXinOpenId(std::string_view openid) const override {
    return CachedRow(OpenIdKey(openid), by_openid_sql_, platform::sql::Arg(openid));
  }

  platform::Result<User> FindOneByUsername(std::string_view username) const override {
    std::int64_t id = 0;
    bool found = false;
    User row;
    // The loader stores two entries: the row under its id key, and the bare id as the text for the
    // user-name key. The row gets 5 seconds more, so an index entry living 600 seconds points at a
    // row entry living 605.
    platform::Error e = cache_->TakeWithExpire(
        UsernameKey(username), [&](std::string_view text) { return DecodeId(text, id); },
        [&](std::string& text, std::chrono::seconds expiry) -> platform::Error {
          if (auto qe = conn_.QueryRow(row, by_username_sql_, username)) {
            return qe;
          }
          found = true;
          id = row.Id;
          // A failed store only costs a later read; the row itself is good.
          if (auto se = cache_->SetWithExpire(IdKey(row.Id), RecordToJson(row), expiry + kIndexToPrimaryGap)) {
            VX_LOG_ERROR("set cache, key: {}, error: {}", IdKey(row.Id), se.message());
          }
          text = std::to_string(row.Id);
          return {};
        });
    if (e) {
      return platform::Fail(e);
    }
    // When the loader ran here, row already holds the full record and a second lookup is spared.
    // Otherwise only id is known, decoded from the index entry, and FindOne fetches the row.
    if (found) {
      return row;
    }
    return FindOne(id);
  }

  platform::Result<platform::sql::ExecResult> Insert(const User& data) const override {
    auto r = conn_.ExecArgs(insert_sql_, RecordArgs(data, {"id"}));
    if (!r) {
      return r;
    }
    // An earlier lookup of this name may have left a not-found placeholder, which would hide the
    // new row until it expires.
    DelCache({UsernameKey(data.Username)});
    return r;
  }

  platform::Error Update(const User& data) const override {
    auto args = RecordArgs(data, {"id"});
    // The id comes last, after the 14 column values, because its placeholder stands in the where
    // clause at the end.
    args.emplace_back(data.Id);
    auto r = conn_.ExecArgs(update_sql_, args);
    if (!r) {
      return r.error();
    }
    DelCache({IdKey(data.Id), UsernameKey(data.Username)});
    return {};
  }

  // The cache facade.
  platform::Error GetCacheText(std::string_view key, const Decode& decode) const override {
    auto got = cache_->GetDecoded(key, decode);
    if (!got) {
      return got.error();
    }
    return *got == platform::cache::Cache::Lookup::kHit ? platform::Error() : ErrRdsNotFound;
  }

  platform::Error SetCacheText(std::string_view key, std::string_view json) const override {
    return cache_->Set(key, json);
  }

  platform::Error SetWithExpireText(std::string_view key, std::string_view json,
                                    std::chrono::duration<double> expiry) const override {
    // Rounds down to whole seconds: 7080.9 becomes 7080, and anything from 0 up to but not
    // including 1 becomes 0.
    auto seconds = static_cast<long long>(std::floor(expiry.count()));
    return cache_->SetWithExpire(key, json, std::chrono::seconds(seconds));
  }

 private:
  // sql must have exactly one placeholder, filled by arg. The loader hands its row over as JSON
  // text; out is written only by the decode callback, so RecordToJson and RecordFromJson must
  // agree on every field.
  platform::Result<User> CachedRow(const std::string& key, const std::string& sql, platform::sql::Arg arg) const {
    User out;
    platform::Error e = cache_->Take(
        key, [&](std::string_view text) { return RecordFromJson(text, out); },
        [&](std::string& text) -> platform::Error {
          User row;
          if (auto qe = conn_.QueryRowArgs(row, sql, {arg}, true)) {
            return qe;
          }
          text = RecordToJson(row);
          return {};
        });
    if (e) {
      return platform::Fail(e);
    }
    return out;
  }

  // A failed delete is logged and retried in the background by the cache;
  // the write has succeeded either way.
  void DelCache(const std::vector<std::string>& keys) const { (void)cache_->Del(keys); }

  platform::sql::SqlConn conn_;
  std::shared_ptr<platform::cache::Cache> cache_;
  std::string table_;
  std::string insert_sql_;
  std::string find_one_sql_;
  std::string by_openid_sql_;
  std::string by_username_sql_;
  std::string update_sql_;
  std::string delete_sql_;
};

}  // namespace

platform::Result<std::shared_ptr<platform::cache::Cache>> NewCache(const platform::cache::ClusterConf& nodes) {
  platform::cache::CacheOptions opts;
  // Seven days are 604800 seconds; a deviation of 0.05 spreads lifetimes between 574560 and
  // 635040, so entries stored together do not all expire together. ErrNotFound is what the row
  // queries return for no row, and the cache needs it to tell absence from failure.
  opts.expiry = std::chrono::hours(24 * 7);
  opts.not_found_expiry = std::chrono::minutes(1);
  opts.deviation = 0.05;
  auto c = platform::cache::Cache::New(nodes, ErrNotFound, opts);
  if (!c) {
    return platform::Fail(c.error());
  }
  return std::shared_ptr<platform::cache::Cache>(std::move(*c));
}

std::shared_ptr<UserModel> NewUserModel(const platform::sql::SqlConn& conn,
                                        std::shared_ptr<platform::cache::Cache> cache) {
  return std::make_shared<defaultUserModel>(conn, std::move(cache));
}

platform::Result<std::shared_ptr<UserModel>> NewUserModel(const platform::sql::SqlConn& conn,
                                                          const platform::cache::ClusterConf& nodes) {
  auto c = NewCache(nodes);
  if (!c) {
    return platform::Fail(c.error());
  }
  return NewUserModel(conn, std::move(*c));
}

// The lock taken by "for update" lasts until the transaction ends, so tx has to be inside one for
// it to protect later statements. A missing user counts as success, and the caller is not told
// that no row was found.
platform::Error LockUserRow(const platform::sql::Session& tx, std::int64_t user_id) {
  std::int64_t id = 0;
  platform::Error err = tx.QueryRow(id, "select `id` from `vorlix_user` where `id` = ? for update", user_id);
  return err == ErrNotFound ? platform::Error() : err;
}

namespace user {

namespace {

std::string SelectByOpenIdQuery() {
  return "select " + UserRows + " from vorlix_user where `weixin_openid` = ? limit 1";
}

// Names 14 columns, User's fields without id. InsertSignedIn passes its values by position, so the
// two orders must change together; two swapped text columns would raise no SQL error.
constexpr std::string_view kInsertSignedIn =
    "insert into vorlix_user  (\n\t\t\t\tmobile, avatar, weixin_openid, password, birthday, register_time, "
    "last_login_time, nickname, \n\t\t\t\terp_id, username, gender, user_level_id, register_ip, "
    "last_login_ip\n\t\t\t) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?) ";

constexpr std::string_view kUpdateSignedIn =
    "update vorlix_user set \n\t\tmobile = ?, avatar = ?, weixin_openid = ?, password = ?, birthday = ?, "
    "register_time = ?, last_login_time = ?, \n\t\tnickname = ?, erp_id = ?, username = ?, gender = ?, "
    "user_level_id = ?, register_ip = ?, last_login_ip = ? where id = ?";

// Selects 8 of User's 15 columns; password and weixin_openid are among those not read.
constexpr std::string_view kFindProfile =
    "select id, erp_id, avatar, birthday, username, nickname, gender, mobile from vorlix_user where `id` = ? limit 1";

constexpr std::string_view kUpdateMobile = "update vorlix_user set mobile = ? where id = ?";

}  // namespace

platform::Error FindByOpenId(const platform::Context& /*ctx*/, const platform::sql::Session& tx,
                             std::string_view openid, bool for_update, User& out) {
  // Built on the first call rather than at program start, since UserRows is defined in another
  // source file and the order of initialization between source files is not fixed.
  static const std::string select = SelectByOpenIdQuery();
  static const std::string lock = select + " for update";
  return tx.QueryRowPartial(out, for_update ? lock : select, openid);
}

platform::Result<platform::sql::ExecResult> InsertSignedIn(const platform::Context& /*ctx*/,
                                                           const platform::sql::Session& tx, const User& rec) {
  return tx.Exec(kInsertSignedIn, rec.Mobile, rec.Avatar, rec.WeixinOpenid, rec.Password, rec.Birthday,
                 rec.RegisterTime, rec.LastLoginTime, rec.Nickname, rec.ErpId, rec.Username, rec.Gender,
                 rec.UserLevelId, rec.RegisterIp, rec.LastLoginIp);
}

platform::Result<platform::sql::ExecResult> UpdateSignedIn(const platform::Context& /*ctx*/,
                                                           const platform::sql::Session& tx, const User& rec) {
  // The same 14 values as the insert, then Id for the where clause. Every column is overwritten,
  // so rec must be a fully loaded record, not one filled by FindProfile.
  return tx.Exec(kUpdateSignedIn, rec.Mobile, rec.Avatar, rec.WeixinOpenid, rec.Password, rec.Birthday,
                 rec.RegisterTime, rec.LastLoginTime, rec.Nickname, rec.ErpId, rec.Username, rec.Gender,
                 rec.UserLevelId, rec.RegisterIp, rec.LastLoginIp, rec.Id);
}

platform::Error FindProfile(const platform::Context& /*ctx*/, const platform::sql::Session& conn, std::int64_t id,
                            User& out) {
  return conn.QueryRowPartial(out, kFindProfile, id);
}

platform::Result<platform::sql::ExecResult> UpdateMobile(const platform::Context& /*ctx*/,
                                                         const platform::sql::Session& conn, std::int64_t id,
                                                         std::string_view mobile) {
  // An id without a row changes nothing and is not an SQL error.
  return conn.Exec(kUpdateMobile, mobile, id);
}

}  // namespace user

}  // namespace model
