/*
 * Binds the login request, runs the login logic and replies in the wrapping style, so binding and
 * logic failures alike arrive as HTTP 200 with envelope code 500.
 */
#include "internal/handler/auth/login_by_weixin_handler.h"

#include "internal/handler/reply.h"
#include "internal/logic/auth/login_by_weixin_logic.h"
#include "internal/types/auth_types.h"

namespace handler {

platform::http::Handler LoginByWeixinHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    types::LoginByWeixinRequest req;
    if (!BindWrapping(w, r, req)) {
      return;
    }
    auto l = logic::NewLoginByWeixinLogic(r.ctx, svc);
    ReplyWrapped(w, l.LoginByWeixin(req));
  };
}

}  // namespace handler
