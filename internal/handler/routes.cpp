/*
 * Builds the API route table by handing the server twelve groups in a fixed order, each one either
 * open or behind a bearer-token check. Two local helpers do the adding: one passes its routes
 * straight on, the other first makes a check from the configured access secret and can fail. Each
 * route pairs a method and path with a handler made from the same service context. Handlers such
 * as the one for /api/hello keep a reference to that context, so it must outlive the server's use
 * of them.
 */
#include "internal/handler/routes.h"

#include <utility>
#include <vector>

#include "internal/handler/auth/hello_handler.h"
#include "internal/handler/auth/login_by_weixin_handler.h"
#include "internal/handler/user/jz_qr_code_handler.h"
#include "internal/handler/user/bind_mobile_handler.h"
#include "internal/handler/user/get_user_handler.h"
#include "internal/handler/user/punch_clock_handler.h"
#include "internal/handler/user/punch_clock_page_handler.h"
#include "internal/handler/user/punch_clock_get_handler.h"
#include "internal/handler/mkt_part_time_user/mkt_part_time_user_add_handler.h"
#include "internal/handler/mkt_part_time_user/mkt_part_time_user_update_handler.h"
#include "internal/handler/mkt_part_time_user/mkt_part_time_user_get_handler.h"
#include "internal/handler/acquirer/enroll_handler.h"
#include "internal/handler/acquirer_student/acquirer_student_page_handler.h"
#include "internal/handler/acquirer_student/acquirer_student_total_handler.h"
#include "internal/handler/acquirer_student/acquirer_student_add_handler.h"
#include "internal/handler/acquirer_mkt_qr/acquirer_mkt_qr_update_handler.h"
#include "internal/handler/acquirer_mkt_qr/acquirer_mkt_qr_get_handler.h"
#include "internal/handler/base_organ/get_erp_city_tree_handler.h"
#include "internal/handler/sys_optionset/get_erp_optionset_handler.h"
#include "internal/handler/mkt_network_detail/get_erp_mkt_network_detail_handler.h"
#include "internal/handler/base_organ_school/get_erp_sch_perm_handler.h"
#include "internal/handler/mkt_active/get_erp_mkt_active_handler.h"
#include "internal/svc/service_context.h"

namespace handler {

// Stops at the first group whose token check can't be made and returns that error. Groups handed
// over before it are not taken back, so a caller should treat the server as half set up and not
// start it.
platform::Error RegisterHandlers(platform::http::Server& server, const svc::ServiceContext& svc) {
  using platform::http::Route;
  // No option is passed along, so these routes run without the token check; a handler that relies
  // on the token belongs in protect.
  auto open = [&](std::vector<Route> routes) { server.AddRoutes(std::move(routes)); };
  // A new token check for each protected group, always from the same key.
  auto protect = [&](std::vector<Route> routes) -> platform::Error {
    // The secret is tested when the routes are added, not on the first request: with a secret of
    // length 7, group 1 is already added and the call for group 2 returns the error.
    auto jwt = platform::http::WithJwt(svc.Config.JwtAuth.AccessSecret);
    if (!jwt) {
      return jwt.error();
    }
    // Both arguments are moved from, so one check object could not serve a second group.
    server.AddRoutes(std::move(routes), std::move(*jwt));
    return {};
  };

  open({  // group 1
      {"GET", "/api/hello", HelloHandler(svc)},
      {"POST", "/api/auth/loginByWeixin", LoginByWeixinHandler(svc)},
  });
  // The braced list becomes the vector of routes. The Error declared in the condition tests true
  // when it holds a failure, so the body runs only then.
  if (platform::Error e = protect({
          {"GET", "/api/user/share/jzQrcode", JzQrCodeHandler(svc)},
          {"POST", "/api/user/bindMobile", BindMobileHandler(svc)},
          {"GET", "/api/user/info", GetUserHandler(svc)},
          {"POST", "/api/user/punchClock", PunchClockHandler(svc)},
          {"GET", "/api/user/punchClock/page", PunchClockPageHandler(svc)},
          {"GET", "/api/user/punchClock/get_to_day", PunchClockGetHandler(svc)},
      })) {  // group 2
    return e;
  }
  if (platform::Error e = protect({
          {"POST", "/api/v1/part_time_user/add", MktPartTimeUserAddHandler(svc)},
          {"POST", "/api/v1/part_time_user/update", MktPartTimeUserUpdateHandler(svc)},
          {"GET", "/api/v1/part_time_user/get", MktPartTimeUserGetHandler(svc)},
      })) {  // group 3
    return e;
  }
  // EnrollHandler also reads the claims itself and answers with a failure envelope if that fails,
  // even though the token check has passed.
  if (platform::Error e = protect({
          {"POST", "/api/acquirer/enroll", EnrollHandler(svc)},
      })) {  // group 4
    return e;
  }
  if (platform::Error e = protect({
          {"GET", "/api/v1/acquirer_student/page", AcquirerStudentPageHandler(svc)},
          {"GET", "/api/v1/acquirer_student/total", AcquirerStudentTotalHandler(svc)},
      })) {  // group 5
    return e;
  }
  // This route shares its path prefix with group 5 but stands apart from it, because the token
  // check covers a whole group and adding a student needs no token.
  open({  // group 6
      {"POST", "/api/v1/acquirer_student/add", AcquirerStudentAddHandler(svc)},
  });
  if (platform::Error e = protect({
          {"POST", "/api/v1/acquirer_mkt_qr/update", AcquirerMktQrUpdateHandler(svc)},
          {"POST", "/api/v1/acquirer_mkt_qr/get", AcquirerMktQrGetHandler(svc)},
      })) {  // group 7
    return e;
  }
  if (platform::Error e = protect({
          {"GET", "/api/v1/base_organ/get_erp_city_tree", GetErpCityTreeHandler(svc)},
      })) {  // group 8
    return e;
  }
  if (platform::Error e = protect({
          {"GET", "/api/v1/sys_optionset/get_erp_optionset", GetErpOptionsetHandler(svc)},
      })) {  // group 9
    return e;
  }
  if (platform::Error e = protect({
          {"GET", "/api/v1/mkt_network_detail/get_erp_mkt_network_detail", GetErpMktNetworkDetailHandler(svc)},
      })) {  // group 10
    return e;
  }
  if (platform::Error e = protect({
          {"GET", "/api/v1/base_organ_school/get_erp_sch_perm", GetErpSchPermHandler(svc)},
      })) {  // group 11
    return e;
  }
  if (platform::Error e = protect({
          {"GET", "/api/v1/mkt_active/get_erp_mkt_active", GetErpMktActiveHandler(svc)},
      })) {  // group 12
    return e;
  }
  // An empty Error tests false, which Mount takes as leave to go on with the CORS middleware, the
  // pre-flight routes and the static files.
  return {};
}

}  // namespace handler
