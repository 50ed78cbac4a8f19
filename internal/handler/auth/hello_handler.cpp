#include "internal/handler/auth/hello_handler.h"

#include "internal/logic/auth/hello_logic.h"

namespace handler {

platform::http::Handler HelloHandler(const svc::ServiceContext& svc) {
  return [&svc](platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto l = logic::NewHelloLogic(r.ctx, svc);
    (void)l.Hello();  // the route answers the same whatever happened
    w.WriteHeader(200);
  };
}

}  // namespace handler
