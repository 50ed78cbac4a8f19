/*
 * Gives callers a typed view of the remote Transform service: constants hold the method paths, and
 * a small stub class pairs each operation with its request and reply types. A caller builds the
 * stub from an existing connection, directly or through NewTransformClient, and gets a Result
 * holding either the reply or an error from each call. The stub keeps just the connection's
 * address, so the connection must outlive the stub and all its copies.
 */
#pragma once

#include <span>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/rpc/client.h"
#include "transform/transform.pb.h"

namespace transform {

using platform::Context;
using platform::Result;
using platform::rpc::CallOption;

// Method paths of the ERP's Transform service, in declaration order.
inline constexpr std::string_view kGetUserPath = "/transform.Transform/GetUser";
// The paths have the form /package.Service/Method and are spelled by hand, so the compiler cannot
// catch a typo; it would show only when the call is made.
inline constexpr std::string_view kParseTokenPath = "/transform.Transform/ParseToken";
inline constexpr std::string_view kGetErpCityTreePath = "/transform.Transform/GetErpCityTree";
inline constexpr std::string_view kLoadOptionsetPath = "/transform.Transform/LoadOptionset";
inline constexpr std::string_view kGetSchoolIdsPath = "/transform.Transform/GetSchoolIds";
inline constexpr std::string_view kGetCityIdsPath = "/transform.Transform/GetCityIds";
inline constexpr std::string_view kPostExcelLogPath = "/transform.Transform/PostExcelLog";
inline constexpr std::string_view kGetErpOptionsetPath = "/transform.Transform/GetErpOptionset";
inline constexpr std::string_view kGetDataPermissionPath = "/transform.Transform/GetDataPermission";
inline constexpr std::string_view kGetErpMktNetWorkDetailTreePath =
    "/transform.Transform/GetErpMktNetWorkDetailTree";
inline constexpr std::string_view kGetErpOrganSchPerByUserIdPath =
    "/transform.Transform/GetErpOrganSchPerByUserId";
inline constexpr std::string_view kGetErpRolePath = "/transform.Transform/GetErpRole";
inline constexpr std::string_view kGetErpSchoolPath = "/transform.Transform/GetErpSchool";
inline constexpr std::string_view kGetErpActivePath = "/transform.Transform/GetErpActive";

// The stub: each operation is one unary call on the connection. It retries
// nothing, adds no metadata and does not check the request; the per-call
// options are handed to the invocation unchanged. A plain value: it neither
// owns nor closes the connection.
class transformClient {
 public:
  // Explicit, so a connection never turns into a client silently. In the initializer the outer cc
  // is the member and the inner one is the parameter.
  explicit transformClient(const platform::rpc::Conn& cc) : cc(&cc) {}

  // The options default to an empty span. A span does not own its elements, so the caller's array
  // must stay alive for the length of the call. The method is const because it only reads the
  // stored pointer.
  Result<UserResponse> GetUser(const Context& ctx, const UserRequest& in,
                               std::span<const CallOption> opts = {}) const;
  Result<TokenResponse> ParseToken(const Context& ctx, const TokenRequest& in,
                                   std::span<const CallOption> opts = {}) const;
  // The request has no default even though its type is Empty, so callers still pass an object, for
  // example Empty{}.
  Result<TreeNodes> GetErpCityTree(const Context& ctx, const Empty& in,
                                   std::span<const CallOption> opts = {}) const;
  Result<OptionsetRes> LoadOptionset(const Context& ctx, const OptionsetReq& in,
                                     std::span<const CallOption> opts = {}) const;
  Result<SchoolIdsRes> GetSchoolIds(const Context& ctx, const SchoolIdsReq& in,
                                    std::span<const CallOption> opts = {}) const;
  Result<CityIdsRes> GetCityIds(const Context& ctx, const CityIdsReq& in,
                                std::span<const CallOption> opts = {}) const;
  Result<ExcelLogRes> PostExcelLog(const Context& ctx, const ExcelLogReq& in,
                                   std::span<const CallOption> opts = {}) const;
  Result<Options> GetErpOptionset(const Context& ctx, const OptionCode& in,
                                  std::span<const CallOption> opts = {}) const;
  Result<DataPermissionRes> GetDataPermission(const Context& ctx, const DataPermissionReq& in,
                                              std::span<const CallOption> opts = {}) const;
  Result<TreeNodes> GetErpMktNetWorkDetailTree(const Context& ctx, const Empty& in,
                                               std::span<const CallOption> opts = {}) const;
  Result<GetErpOrganSchPerByUserIdRes> GetErpOrganSchPerByUserId(
      const Context& ctx, const GetErpOrganSchPerByUserIdReq& in, std::span<const CallOption> opts = {}) const;
  Result<GetErpRoleRes> GetErpRole(const Context& ctx, const GetErpRoleReq& in,
                                   std::span<const CallOption> opts = {}) const;
  Result<GetErpSchoolRes> GetErpSchool(const Context& ctx, const Empty& in,
                                       std::span<const CallOption> opts = {}) const;
  Result<GetErpActiveRes> GetErpActive(const Context& ctx, const GetErpActiveReq& in,
                                       std::span<const CallOption> opts = {}) const;

 private:
  // Set only from a reference, so it is not null after construction. Being a pointer rather than a
  // reference, it keeps the client assignable; a copy shares the same connection.
  const platform::rpc::Conn* cc;
};

// Makes no call on the connection; it just wraps its address and returns the client by value.
// Inline because it is defined in a header that several source files may include.
inline transformClient NewTransformClient(const platform::rpc::Conn& cc) { return transformClient(cc); }

}  // namespace transform
