#include "internal/handler/mount.h"

#include "internal/handler/cors.h"
#include "internal/handler/routes.h"
#include "internal/utils/response.h"
#include "platform/base/copy_fields.h"
#include "platform/http/reply.h"
#include "platform/rpc/metrics.h"
#include "platform/sql/metrics.h"

namespace handler {

platform::http::ServerConf ServerConfOf(const config::Config& c) {
  platform::http::ServerConf s;
  platform::CopyFields(static_cast<const platform::conf::ServiceConf&>(c), s);
  // The ERP client's call statistics and the SQL statement durations share
  // the metrics listener.
  s.ExtraMetrics = [] { return platform::rpc::MetricsText() + platform::sql::MetricsText(); };
  return s;
}

platform::http::ServerOptions ServerOptionsOf() {
  platform::http::ServerOptions o;
  // The request is not read; no CORS headers, since the token check runs
  // before the CORS middleware.
  o.unauthorized = [](platform::http::ResponseWriter& w, platform::http::Request&, const platform::Error& err) {
    platform::http::WriteJson(w, 200, utils::ReturnHTTPUnauthorized(err));
  };
  return o;
}

platform::Error Mount(platform::http::Server& server, const svc::ServiceContext& svc) {
  if (platform::Error e = RegisterHandlers(server, svc)) {
    return e;
  }
  server.Use(Cors(svc));
  server.AddRoutes(CorsCheck());
  server.AddRoutes(Static("/asserts/", LocalFile("asserts", false)));
  return {};
}

}  // namespace handler
