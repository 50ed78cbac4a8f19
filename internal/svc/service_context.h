#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/types.h"
#include "platform/sql/conn.h"
#include "platform/sql/orm.h"

// The clients behind pointers are only named here: every handler includes
// this header, and their headers bring the Redis, RPC and ERP message code.
namespace model {
class Cache;
class UserModel;
class VorlixAcquirerStudentModel;
}  // namespace model
namespace platform::rpc {
class Client;
}  // namespace platform::rpc
namespace transformclient {
class Transform;
}  // namespace transformclient
namespace utils {
class Wechat;
}  // namespace utils

namespace svc {

// Where the SQL templates of the paged lists live, relative to the working
// directory.
inline constexpr std::string_view kSqlConfigDir = "sqlconfig";
// Session keys live in Redis so that every instance behind a load balancer
// sees the key of the caller's last sign-in.
inline constexpr std::string_view kSessionKeyPrefix = "cache:session:key:";

// The caller as the bearer token names it.
struct Claims {
  std::int64_t UserId = 0;
  std::string SessionKey;
};

// Thrown by GetUserIdByJwt when the token check left no numeric userId: the
// request cannot go on, and the recovery step answers HTTP 500.
class CallerUnknown : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owns the configuration, connections and clients; built once at start-up
// and only read afterwards (the session keys live in Redis).
class ServiceContext {
 private:
  // Declared first so that it outlives the ERP client built over it.
  std::unique_ptr<platform::rpc::Client> rpc_;

 public:
  config::Config Config;
  platform::sql::SqlConn SqlConn;
  std::shared_ptr<const model::Cache> RdCli;
  std::unique_ptr<utils::Wechat> Wechat;
  std::unique_ptr<transformclient::Transform> Transformer;
  std::shared_ptr<model::UserModel> UserModel;
  std::shared_ptr<model::VorlixAcquirerStudentModel> VorlixAcquirerStudentModel;
  platform::sql::Engine DB;

  ServiceContext(config::Config c, platform::sql::SqlConn conn, platform::sql::Engine db,
                 std::unique_ptr<platform::rpc::Client> rpc);
  ~ServiceContext();

  // Re-reads the request's bearer token (as the token check does) and looks
  // up the caller's session key; a user without one gets empty text.
  platform::Result<Claims> GetClaims(const platform::http::Request& r) const;

  // The user id that the token check put into the context. Throws
  // CallerUnknown when it is absent or not a number; a fraction or exponent
  // gives 0, a value beyond the 64-bit range the nearest limit.
  std::int64_t GetUserIdByJwt(const platform::Context& ctx) const;

  // The session-key store: written at sign-in for the token's lifetime.
  platform::Error SetSessionKey(std::int64_t user_id, std::string_view session_key) const;
  platform::Result<std::string> GetSessionKey(std::int64_t user_id) const;

  // The RPC client under Transformer.
  const platform::rpc::Client& RpcClient() const { return *rpc_; }
};

// Builds the service context. Parses the data source, loads the SQL
// templates, dials the ERP (at most 3 s) and prepares the Redis cache; MySQL
// and Redis are not contacted. The error text is the start-up message.
platform::Result<std::unique_ptr<ServiceContext>> NewServiceContext(config::Config c);

// The signed-64-bit conversion of a claim's decimal text: a text like "42"
// converts, "1.5" fails with a message naming the value.
platform::Result<std::int64_t> ParseInt64(std::string_view text);

}  // namespace svc
