/*
 * Implements the client's operations as thin wrappers around one template. Each method supplies a
 * path constant and a reply type, and Call runs the invocation on the stored connection and turns
 * its outcome into a Result. The methods change no client state, so the client itself asks for no
 * order of calls.
 */
#include "transform/transform_client.h"

namespace transform {
namespace {

// Reply appears only in the return type, so callers must name it, while Request is deduced from
// in. Nothing ties path to Reply at compile time: a wrong pair would still build.
template <class Reply, class Request>
Result<Reply> Call(const platform::rpc::Conn* cc, std::string_view path, const Context& ctx, const Request& in,
                   std::span<const CallOption> opts) {
  Reply out;
  // Invoke fills out through the pointer and returns an error that tests true on failure. In that
  // case out is dropped, so the caller never sees a half-filled reply.
  if (platform::Error err = cc->Invoke(ctx, path, in, &out, opts)) {
    return platform::Fail(std::move(err));
  }
  // Only the error decides the outcome; a reply with every field at its default is still a
  // success.
  return out;
}

}  // namespace

Result<UserResponse> transformClient::GetUser(const Context& ctx, const UserRequest& in,
                                              std::span<const CallOption> opts) const {
  return Call<UserResponse>(cc, kGetUserPath, ctx, in, opts);
}

Result<TokenResponse> transformClient::ParseToken(const Context& ctx, const TokenRequest& in,
                                                  std::span<const CallOption> opts) const {
  return Call<TokenResponse>(cc, kParseTokenPath, ctx, in, opts);
}

Result<TreeNodes> transformClient::GetErpCityTree(const Context& ctx, const Empty& in,
                                                  std::span<const CallOption> opts) const {
  return Call<TreeNodes>(cc, kGetErpCityTreePath, ctx, in, opts);
}

Result<OptionsetRes> transformClient::LoadOptionset(const Context& ctx, const OptionsetReq& in,
                                                    std::span<const CallOption> opts) const {
  // Not interchangeable with GetErpOptionset, despite the similar name: path, request type and
  // reply type all differ.
  return Call<OptionsetRes>(cc, kLoadOptionsetPath, ctx, in, opts);
}

Result<SchoolIdsRes> transformClient::GetSchoolIds(const Context& ctx, const SchoolIdsReq& in,
                                                   std::span<const CallOption> opts) const {
  return Call<SchoolIdsRes>(cc, kGetSchoolIdsPath, ctx, in, opts);
}

Result<CityIdsRes> transformClient::GetCityIds(const Context& ctx, const CityIdsReq& in,
                                               std::span<const CallOption> opts) const {
  return Call<CityIdsRes>(cc, kGetCityIdsPath, ctx, in, opts);
}

Result<ExcelLogRes> transformClient::PostExcelLog(const Context& ctx, const ExcelLogReq& in,
                                                  std::span<const CallOption> opts) const {
  // Sent once like the reads. An error does not prove that the server left the request
  // unprocessed, so a caller that repeats it may post twice.
  return Call<ExcelLogRes>(cc, kPostExcelLogPath, ctx, in, opts);
}

Result<Options> transformClient::GetErpOptionset(const Context& ctx, const OptionCode& in,
                                                 std::span<const CallOption> opts) const {
  return Call<Options>(cc, kGetErpOptionsetPath, ctx, in, opts);
}

Result<DataPermissionRes> transformClient::GetDataPermission(const Context& ctx, const DataPermissionReq& in,
                                                             std::span<const CallOption> opts) const {
  return Call<DataPermissionRes>(cc, kGetDataPermissionPath, ctx, in, opts);
}

Result<TreeNodes> transformClient::GetErpMktNetWorkDetailTree(const Context& ctx, const Empty& in,
                                                              std::span<const CallOption> opts) const {
  // GetErpCityTree has the same request and reply types, so the path alone separates the two;
  // swapping the constants would compile and fetch the other tree.
  return Call<TreeNodes>(cc, kGetErpMktNetWorkDetailTreePath, ctx, in, opts);
}

Result<GetErpOrganSchPerByUserIdRes> transformClient::GetErpOrganSchPerByUserId(
    const Context& ctx, const GetErpOrganSchPerByUserIdReq& in, std::span<const CallOption> opts) const {
  return Call<GetErpOrganSchPerByUserIdRes>(cc, kGetErpOrganSchPerByUserIdPath, ctx, in, opts);
}

Result<GetErpRoleRes> transformClient::GetErpRole(const Context& ctx, const GetErpRoleReq& in,
                                                  std::span<const CallOption> opts) const {
  return Call<GetErpRoleRes>(cc, kGetErpRolePath, ctx, in, opts);
}

Result<GetErpSchoolRes> transformClient::GetErpSchool(const Context& ctx, const Empty& in,
                                                      std::span<const CallOption> opts) const {
  return Call<GetErpSchoolRes>(cc, kGetErpSchoolPath, ctx, in, opts);
}

Result<GetErpActiveRes> transformClient::GetErpActive(const Context& ctx, const GetErpActiveReq& in,
                                                      std::span<const CallOption> opts) const {
  // A new operation follows this same shape: a path constant and a declaration in the header, then
  // one wrapper here that names its reply type.
  return Call<GetErpActiveRes>(cc, kGetErpActivePath, ctx, in, opts);
}

}  // namespace transform
