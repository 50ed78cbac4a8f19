#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/cache.h"
#include "model/errors.h"
#include "model/records.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/cache/cache.h"
#include "platform/cache/conf.h"
#include "platform/sql/conn.h"

namespace model {

inline constexpr std::string_view cacheUserIdPrefix = "cache:user:id:";
inline constexpr std::string_view cacheUserUsernamePrefix = "cache:user:username:";
inline constexpr std::string_view cacheUserWeiXinOpenIdPrefix = "cache:user:weixin_openid:";

// The cached model of "vorlix_user". Rows read by id and by open id are kept
// in Redis as JSON for about 7 days, a missing row as "*" for about a minute;
// the user-name key holds the row's id. Writes delete the keys they change.
class UserModel {
 public:
  virtual ~UserModel() = default;

  // The model seen as the service's cache facade.
  virtual std::shared_ptr<const Cache> CacheStorage() const = 0;
  virtual platform::Error Delete(std::int64_t id) const = 0;
  virtual platform::Result<User> FindOne(std::int64_t id) const = 0;
  virtual platform::Result<User> FindOneByUsername(std::string_view username) const = 0;
  virtual platform::Result<User> FindOneByWeiXinOpenId(std::string_view openid) const = 0;
  virtual platform::Result<platform::sql::ExecResult> Insert(const User& data) const = 0;
  virtual platform::Error Update(const User& data) const = 0;
};

// The Redis cache with the defaults of cached rows: ErrNotFound as its miss,
// rows for 7 days and misses for 1 minute, each times [0.95, 1.05].
// "no cache nodes" for an empty list or a total weight under 1. Connects
// to nothing yet.
platform::Result<std::shared_ptr<platform::cache::Cache>> NewCache(const platform::cache::ClusterConf& nodes);

// A user model over the SQL connection and that cache.
std::shared_ptr<UserModel> NewUserModel(const platform::sql::SqlConn& conn,
                                        std::shared_ptr<platform::cache::Cache> cache);
// The same, building the cache from the nodes.
platform::Result<std::shared_ptr<UserModel>> NewUserModel(const platform::sql::SqlConn& conn,
                                                          const platform::cache::ClusterConf& nodes);

// Holds the user's row until the end of the transaction, so that writes made
// for one user under it run one at a time. A missing row is no error (and
// holds nothing back).
platform::Error LockUserRow(const platform::sql::Session& tx, std::int64_t user_id);

// The statements that routes run on "vorlix_user" beside the cached model.
// Each takes the request's context first: its deadline bounds the statement
// through the call deadline that the server sets for the request's thread.
namespace user {

// The user with the open id into out (columns it lacks stay as they are);
// for_update also holds the row until the end of the transaction. No row:
// ErrNotFound.
platform::Error FindByOpenId(const platform::Context& ctx, const platform::sql::Session& tx, std::string_view openid,
                             bool for_update, User& out);

// The user made at a first sign-in (every column but id and del_flag).
platform::Result<platform::sql::ExecResult> InsertSignedIn(const platform::Context& ctx,
                                                           const platform::sql::Session& tx, const User& rec);

// Writes back every column of a user read at sign-in but id.
platform::Result<platform::sql::ExecResult> UpdateSignedIn(const platform::Context& ctx,
                                                           const platform::sql::Session& tx, const User& rec);

// The columns the profile shows (id, erp_id, avatar, birthday, username,
// nickname, gender, mobile) of the user; the others stay as they are. No
// row: ErrNotFound.
platform::Error FindProfile(const platform::Context& ctx, const platform::sql::Session& conn, std::int64_t id,
                            User& out);

// Binds the phone number to the user.
platform::Result<platform::sql::ExecResult> UpdateMobile(const platform::Context& ctx,
                                                         const platform::sql::Session& conn, std::int64_t id,
                                                         std::string_view mobile);

}  // namespace user

}  // namespace model
