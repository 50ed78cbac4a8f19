#include "internal/svc/service_context.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <utility>

#include "internal/utils/wechat.h"
#include "model/cache.h"
#include "model/errors.h"
#include "model/user_model.h"
#include "model/vorlix_acquirer_student_model.h"
#include "platform/base/integer.h"
#include "platform/http/jwt.h"
#include "platform/log/log.h"
#include "platform/rpc/client.h"
#include "platform/sql/template.h"
#include "transformclient/transform.h"

namespace svc {
namespace {

// User 42 gets "cache:session:key:42". Reading and writing both build the key here, so they agree.
std::string SessionKeyKey(std::int64_t user_id) { return std::string(kSessionKeyPrefix) + std::to_string(user_id); }

}  // namespace

platform::Result<std::int64_t> ParseInt64(std::string_view text) {
  auto v = platform::ParseDecimal<std::int64_t>(text, {.plus = true});
  if (!v) {
    return platform::Fail("parsing \"" + std::string(text) + "\": " +
                          (v.error() == platform::IntError::kRange ? "value out of range" : "invalid syntax"));
  }
  return *v;
}

// Leaves RdCli, Wechat, Transformer and both models null; NewServiceContext fills them in before
// it hands the object out.
ServiceContext::ServiceContext(config::Config c, platform::sql::SqlConn conn, platform::sql::Engine db,
                               std::unique_ptr<platform::rpc::Client> rpc)
    : rpc_(std::move(rpc)), Config(std::move(c)), SqlConn(std::move(conn)), DB(std::move(db)) {}

ServiceContext::~ServiceContext() = default;

platform::Result<Claims> ServiceContext::GetClaims(const platform::http::Request& r) const {
  auto claims = platform::http::jwt::ParseRequest(r, Config.JwtAuth.AccessSecret);
  if (!claims) {
    return platform::Fail(claims.error());
  }
  Claims out;
  auto it = claims->find("userId");
  if (it != claims->end() && (it->second.kind == platform::ContextValue::Kind::kNumber ||
                              it->second.kind == platform::ContextValue::Kind::kText)) {
    auto id = ParseInt64(it->second.text);
    if (!id) {
      return platform::Fail(id.error());
    }
    out.UserId = *id;
  }
  // Only phone binding needs the key, and it fails on an empty one with its
  // own reply: a store that cannot be read must not fail every other route.
  auto key = GetSessionKey(out.UserId);
  if (!key) {
    VX_LOG_ERROR_CTX(r.ctx, "reading the session key of user {}: {}", out.UserId, key.error().message());
  } else {
    out.SessionKey = std::move(*key);
  }
  return out;
}

std::int64_t ServiceContext::GetUserIdByJwt(const platform::Context& ctx) const {
  const platform::ContextValue* v = ctx.Value("userId");
  if (v == nullptr || v->kind != platform::ContextValue::Kind::kNumber) {
    throw CallerUnknown("userId of the token is missing or not a number");
  }
  const std::string& t = v->text;
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // from_chars leaves out untouched on overflow, so the leading sign decides which limit is
  // returned.
  if (ec == std::errc::result_out_of_range) {
    return !t.empty() && t[0] == '-' ? std::numeric_limits<std::int64_t>::min()
                                     : std::numeric_limits<std::int64_t>::max();
  }
  // For "12.5" parsing stops at the point, short of the end, and the result is 0 rather than 12.
  if (ec != std::errc() || ptr != t.data() + t.size()) {
    return 0;  // a fraction or an exponent
  }
  return out;
}

platform::Error ServiceContext::SetSessionKey(std::int64_t user_id, std::string_view session_key) const {
  // Kept for the token's lifetime; Redis needs at least one second.
  auto ttl = std::chrono::seconds(std::max<std::int64_t>(Config.JwtAuth.AccessExpire, 1));
  return RdCli->SetWithExpire(SessionKeyKey(user_id), std::string(session_key), ttl);
}

platform::Result<std::string> ServiceContext::GetSessionKey(std::int64_t user_id) const {
  std::string key;
  platform::Error err = RdCli->GetCache(SessionKeyKey(user_id), key);
  // A key that has expired or was never stored is an ordinary case; other cache errors are passed
  // on.
  if (err == model::ErrRdsNotFound) {
    return std::string();
  }
  if (err) {
    return platform::Fail(err);
  }
  return key;
}

platform::Result<std::unique_ptr<ServiceContext>> NewServiceContext(config::Config c) {
  // One pool for the data source: the mapper runs over the SQL connection's
  // connections and breaker. Nothing connects until a statement needs it.
  auto conn = platform::sql::SqlConn::Open(c.DataSource);
  if (!conn) {
    return platform::Fail(conn.error());
  }
  // The mapper's statements are echoed; the connection's keep their
  // structured log lines.
  auto db = platform::sql::Engine::Over(*conn);
  auto templates = std::make_shared<platform::sql::TemplateSet>();
  if (platform::Error e = templates->Load(std::string(kSqlConfigDir))) {
    return platform::Fail(e);
  }
  db.SetTemplates(std::move(templates));
  db.ShowSql(true);

  // The ERP client dials now.
  auto rpc = platform::rpc::Client::New(c.Transform);
  if (!rpc) {
    return platform::Fail(rpc.error());
  }

  // The cache does not connect to Redis yet.
  auto cache = model::NewCache(c.Cache);
  if (!cache) {
    return platform::Fail(cache.error());
  }
  auto ctx = std::make_unique<ServiceContext>(std::move(c), std::move(*conn), std::move(db), std::move(*rpc));
  ctx->Transformer = transformclient::NewTransform(ctx->RpcClient());
  ctx->UserModel = model::NewUserModel(ctx->SqlConn, std::move(*cache));
  ctx->VorlixAcquirerStudentModel = model::NewVorlixAcquirerStudentModel(ctx->SqlConn);
  // Session keys and the WeChat client go through the user model's cache:
  // one facade to Redis.
  ctx->RdCli = ctx->UserModel->CacheStorage();
  ctx->Wechat = std::make_unique<utils::Wechat>(*ctx->RdCli, ctx->Config);
  return ctx;
}

}  // namespace svc
