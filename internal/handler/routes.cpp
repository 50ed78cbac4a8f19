#include "internal/handler/routes.h"

#include <utility>
#include <vector>

// Each route's handler is registered once its area exists.
#if __has_include("internal/handler/auth/hello_handler.h")
#include "internal/handler/auth/hello_handler.h"
#define VX_HAVE_HelloHandler 1
#endif
#if __has_include("internal/handler/auth/login_by_weixin_handler.h")
#include "internal/handler/auth/login_by_weixin_handler.h"
#define VX_HAVE_LoginByWeixinHandler 1
#endif
#if __has_include("internal/handler/user/jz_qr_code_handler.h")
#include "internal/handler/user/jz_qr_code_handler.h"
#define VX_HAVE_JzQrCodeHandler 1
#endif
#if __has_include("internal/handler/user/bind_mobile_handler.h")
#include "internal/handler/user/bind_mobile_handler.h"
#define VX_HAVE_BindMobileHandler 1
#endif
#if __has_include("internal/handler/user/get_user_handler.h")
#include "internal/handler/user/get_user_handler.h"
#define VX_HAVE_GetUserHandler 1
#endif
#if __has_include("internal/handler/user/punch_clock_handler.h")
#include "internal/handler/user/punch_clock_handler.h"
#define VX_HAVE_PunchClockHandler 1
#endif
#if __has_include("internal/handler/user/punch_clock_page_handler.h")
#include "internal/handler/user/punch_clock_page_handler.h"
#define VX_HAVE_PunchClockPageHandler 1
#endif
#if __has_include("internal/handler/user/punch_clock_get_handler.h")
#include "internal/handler/user/punch_clock_get_handler.h"
#define VX_HAVE_PunchClockGetHandler 1
#endif
#if __has_include("internal/handler/mkt_part_time_user/mkt_part_time_user_add_handler.h")
#include "internal/handler/mkt_part_time_user/mkt_part_time_user_add_handler.h"
#define VX_HAVE_MktPartTimeUserAddHandler 1
#endif
#if __has_include("internal/handler/mkt_part_time_user/mkt_part_time_user_update_handler.h")
#include "internal/handler/mkt_part_time_user/mkt_part_time_user_update_handler.h"
#define VX_HAVE_MktPartTimeUserUpdateHandler 1
#endif
#if __has_include("internal/handler/mkt_part_time_user/mkt_part_time_user_get_handler.h")
#include "internal/handler/mkt_part_time_user/mkt_part_time_user_get_handler.h"
#define VX_HAVE_MktPartTimeUserGetHandler 1
#endif
#if __has_include("internal/handler/acquirer/enroll_handler.h")
#include "internal/handler/acquirer/enroll_handler.h"
#define VX_HAVE_EnrollHandler 1
#endif
#if __has_include("internal/handler/acquirer_student/acquirer_student_page_handler.h")
#include "internal/handler/acquirer_student/acquirer_student_page_handler.h"
#define VX_HAVE_AcquirerStudentPageHandler 1
#endif
#if __has_include("internal/handler/acquirer_student/acquirer_student_total_handler.h")
#include "internal/handler/acquirer_student/acquirer_student_total_handler.h"
#define VX_HAVE_AcquirerStudentTotalHandler 1
#endif
#if __has_include("internal/handler/acquirer_student/acquirer_student_add_handler.h")
#include "internal/handler/acquirer_student/acquirer_student_add_handler.h"
#define VX_HAVE_AcquirerStudentAddHandler 1
#endif
#if __has_include("internal/handler/acquirer_mkt_qr/acquirer_mkt_qr_update_handler.h")
#include "internal/handler/acquirer_mkt_qr/acquirer_mkt_qr_update_handler.h"
#define VX_HAVE_AcquirerMktQrUpdateHandler 1
#endif
#if __has_include("internal/handler/acquirer_mkt_qr/acquirer_mkt_qr_get_handler.h")
#include "internal/handler/acquirer_mkt_qr/acquirer_mkt_qr_get_handler.h"
#define VX_HAVE_AcquirerMktQrGetHandler 1
#endif
#if __has_include("internal/handler/base_organ/get_erp_city_tree_handler.h")
#include "internal/handler/base_organ/get_erp_city_tree_handler.h"
#define VX_HAVE_GetErpCityTreeHandler 1
#endif
#if __has_include("internal/handler/sys_optionset/get_erp_optionset_handler.h")
#include "internal/handler/sys_optionset/get_erp_optionset_handler.h"
#define VX_HAVE_GetErpOptionsetHandler 1
#endif
#if __has_include("internal/handler/mkt_network_detail/get_erp_mkt_network_detail_handler.h")
#include "internal/handler/mkt_network_detail/get_erp_mkt_network_detail_handler.h"
#define VX_HAVE_GetErpMktNetworkDetailHandler 1
#endif
#if __has_include("internal/handler/base_organ_school/get_erp_sch_perm_handler.h")
#include "internal/handler/base_organ_school/get_erp_sch_perm_handler.h"
#define VX_HAVE_GetErpSchPermHandler 1
#endif
#if __has_include("internal/handler/mkt_active/get_erp_mkt_active_handler.h")
#include "internal/handler/mkt_active/get_erp_mkt_active_handler.h"
#define VX_HAVE_GetErpMktActiveHandler 1
#endif

namespace handler {

platform::Error RegisterHandlers(platform::http::Server& server, const svc::ServiceContext& svc) {
  using platform::http::Route;
  auto protect = [&]() { return platform::http::WithJwt(svc.Config.JwtAuth.AccessSecret); };

  {  // group 1
    std::vector<Route> routes;
#ifdef VX_HAVE_HelloHandler
    routes.push_back({"GET", "/api/hello", HelloHandler(svc)});
#endif
#ifdef VX_HAVE_LoginByWeixinHandler
    routes.push_back({"POST", "/api/auth/loginByWeixin", LoginByWeixinHandler(svc)});
#endif
    server.AddRoutes(std::move(routes));
  }
  {  // group 2
    std::vector<Route> routes;
#ifdef VX_HAVE_JzQrCodeHandler
    routes.push_back({"GET", "/api/user/share/jzQrcode", JzQrCodeHandler(svc)});
#endif
#ifdef VX_HAVE_BindMobileHandler
    routes.push_back({"POST", "/api/user/bindMobile", BindMobileHandler(svc)});
#endif
#ifdef VX_HAVE_GetUserHandler
    routes.push_back({"GET", "/api/user/info", GetUserHandler(svc)});
#endif
#ifdef VX_HAVE_PunchClockHandler
    routes.push_back({"POST", "/api/user/punchClock", PunchClockHandler(svc)});
#endif
#ifdef VX_HAVE_PunchClockPageHandler
    routes.push_back({"GET", "/api/user/punchClock/page", PunchClockPageHandler(svc)});
#endif
#ifdef VX_HAVE_PunchClockGetHandler
    routes.push_back({"GET", "/api/user/punchClock/get_to_day", PunchClockGetHandler(svc)});
#endif
    auto jwt = protect();
    if (!jwt) {
      return jwt.error();
    }
    server.AddRoutes(std::move(routes), std::move(*jwt));
  }
  {  // group 3
    std::vector<Route> routes;
#ifdef VX_HAVE_MktPartTimeUserAddHandler
    routes.push_back({"POST", "/api/v1/part_time_user/add", MktPartTimeUserAddHandler(svc)});
#endif
#ifdef VX_HAVE_MktPartTimeUserUpdateHandler
    routes.push_back({"POST", "/api/v1/part_time_user/update", MktPartTimeUserUpdateHandler(svc)});
#endif
#ifdef VX_HAVE_MktPartTimeUserGetHandler
    routes.push_back({"GET", "/api/v1/part_time_user/get", MktPartTimeUserGetHandler(svc)});
#endif
    auto jwt = protect();
    if (!jwt) {
      return jwt.error();
    }
    server.AddRoutes(std::move(routes), std::move(*jwt));
  }
  {  // group 4
    std::vector<Route> routes;
#ifdef VX_HAVE_EnrollHandler
    routes.push_back({"POST", "/api/acquirer/enroll", EnrollHandler(svc)});
#endif
    auto jwt = protect();
    if (!jwt) {
      return jwt.error();
    }
    server.AddRoutes(std::move(routes), std::move(*jwt));
  }
  {  // group 5
    std::vector<Route> routes;
#ifdef VX_HAVE_AcquirerStudentPageHandler
    routes.push_back({"GET", "/api/v1/acquirer_student/page", AcquirerStudentPageHandler(svc)});
#endif
#ifdef VX_HAVE_AcquirerStudentTotalHandler
    routes.push_back({"GET", "/api/v1/acquirer_student/total", AcquirerStudentTotalHandler(svc)});
#endif
    auto jwt = protect();
    if (!jwt) {
      return jwt.error();
    }
    server.AddRoutes(std::move(routes), std::move(*jwt));
  }
  {  // group 6
    std::vector<Route> routes;
#ifdef VX_HAVE_AcquirerStudentAddHandler
    routes.push_back({"POST", "/api/v1/acquirer_student/add", AcquirerStudentAddHandler(svc)});
#endif
    server.AddRoutes(std::move(routes));
  }
  {  // group 7
    std::vector<Route> routes;
#ifdef VX_HAVE_AcquirerMktQrUpdateHandler
    routes.push_back({"POST", "/api/v1/acquirer_mkt_qr/update", AcquirerMktQrUpdateHandler(svc)});
#endif
#ifdef VX_HAVE_AcquirerMktQrGetHandler
    routes.push_back({"POST", "/api/v1/acquirer_mkt_qr/get", AcquirerMktQrGetHandler(svc)});
#endif
    auto jwt = protect();
    if (!jwt) {
      return jwt.error();
    }
    server.AddRoutes(std::move(routes), std::move(*jwt));
  }
  {  // group 8
    std::vector<Route> routes;
#ifdef VX_HAVE_GetErpCityTreeHandler
    routes.push_back({"GET", "/api/v1/base_organ/get_erp_city_tree", GetErpCityTreeHandler(svc)});
#endif
    auto jwt = protect();
    if (!jwt) {
      return jwt.error();
    }
    server.AddRoutes(std::move(routes), std::move(*jwt));
  }
  {  // group 9
    std::vector<Route> routes;
#ifdef VX_HAVE_GetErpOptionsetHandler
    routes.push_back({"GET", "/api/v1/sys_optionset/get_erp_optionset", GetErpOptionsetHandler(svc)});
#endif
    auto jwt = protect();
    if (!jwt) {
      return jwt.error();
    }
    server.AddRoutes(std::move(routes), std::move(*jwt));
  }
  {  // group 10
    std::vector<Route> routes;
#ifdef VX_HAVE_GetErpMktNetworkDetailHandler
    routes.push_back({"GET", "/api/v1/mkt_network_detail/get_erp_mkt_network_detail", GetErpMktNetworkDetailHandler(svc)});
#endif
    auto jwt = protect();
    if (!jwt) {
      return jwt.error();
    }
    server.AddRoutes(std::move(routes), std::move(*jwt));
  }
  {  // group 11
    std::vector<Route> routes;
#ifdef VX_HAVE_GetErpSchPermHandler
    routes.push_back({"GET", "/api/v1/base_organ_school/get_erp_sch_perm", GetErpSchPermHandler(svc)});
#endif
    auto jwt = protect();
    if (!jwt) {
      return jwt.error();
    }
    server.AddRoutes(std::move(routes), std::move(*jwt));
  }
  {  // group 12
    std::vector<Route> routes;
#ifdef VX_HAVE_GetErpMktActiveHandler
    routes.push_back({"GET", "/api/v1/mkt_active/get_erp_mkt_active", GetErpMktActiveHandler(svc)});
#endif
    auto jwt = protect();
    if (!jwt) {
      return jwt.error();
    }
    server.AddRoutes(std::move(routes), std::move(*jwt));
  }
  return {};
}

}  // namespace handler
