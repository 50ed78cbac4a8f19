#pragma once

#include <memory>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/rpc/client.h"
#include "transform/transform.pb.h"

namespace transformclient {

using platform::Context;
using platform::Result;

// The ERP client: one operation per method of the ERP's Transform service,
// in its declaration order. Each returns the reply or the call's error, never
// both. Pass the HTTP request's context to bound a call by the request's time
// limit and carry its trace, or platform::Context{} for a background call.
class Transform {
 public:
  virtual ~Transform() = default;

  virtual Result<transform::UserResponse> GetUser(const Context& ctx, const transform::UserRequest& in) const = 0;
  virtual Result<transform::TokenResponse> ParseToken(const Context& ctx,
                                                      const transform::TokenRequest& in) const = 0;
  virtual Result<transform::TreeNodes> GetErpCityTree(const Context& ctx, const transform::Empty& in) const = 0;
  virtual Result<transform::OptionsetRes> LoadOptionset(const Context& ctx,
                                                        const transform::OptionsetReq& in) const = 0;
  virtual Result<transform::SchoolIdsRes> GetSchoolIds(const Context& ctx,
                                                       const transform::SchoolIdsReq& in) const = 0;
  virtual Result<transform::CityIdsRes> GetCityIds(const Context& ctx, const transform::CityIdsReq& in) const = 0;
  virtual Result<transform::ExcelLogRes> PostExcelLog(const Context& ctx,
                                                      const transform::ExcelLogReq& in) const = 0;
  virtual Result<transform::Options> GetErpOptionset(const Context& ctx, const transform::OptionCode& in) const = 0;
  virtual Result<transform::DataPermissionRes> GetDataPermission(const Context& ctx,
                                                                 const transform::DataPermissionReq& in) const = 0;
  virtual Result<transform::TreeNodes> GetErpMktNetWorkDetailTree(const Context& ctx,
                                                                  const transform::Empty& in) const = 0;
  virtual Result<transform::GetErpOrganSchPerByUserIdRes> GetErpOrganSchPerByUserId(
      const Context& ctx, const transform::GetErpOrganSchPerByUserIdReq& in) const = 0;
  virtual Result<transform::GetErpRoleRes> GetErpRole(const Context& ctx,
                                                      const transform::GetErpRoleReq& in) const = 0;
  virtual Result<transform::GetErpSchoolRes> GetErpSchool(const Context& ctx, const transform::Empty& in) const = 0;
  virtual Result<transform::GetErpActiveRes> GetErpActive(const Context& ctx,
                                                          const transform::GetErpActiveReq& in) const = 0;
};

// A Transform over the shared RPC client (which it does not own; it must
// outlive the result). No I/O: the client is already connected.
std::unique_ptr<Transform> NewTransform(const platform::rpc::Client& cli);

}  // namespace transformclient
