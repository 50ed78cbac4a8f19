/*
 * Implements the Transform interface as a thin forwarding layer over RPC. A caller gets the object
 * from the factory at the bottom; every operation then builds a stub through one private helper
 * and hands it the context and request unchanged. The stub's result goes straight back, so errors
 * reach the caller with no retry, logging or translation here.
 */
#include "transformclient/transform.h"

#include "transform/transform_client.h"

namespace transformclient {
namespace {

using namespace transform;

// Each call asks the shared client for its connection and makes a fresh,
// throw-away stub over it; nothing here is mutable, so calls run in parallel.
class defaultTransform final : public Transform {
 public:
  // Keeps only the address of the client, so a temporary passed here would dangle once the
  // constructing expression ends.
  explicit defaultTransform(const platform::rpc::Client& cli) : cli(&cli) {}

  Result<UserResponse> GetUser(const Context& ctx, const UserRequest& in) const override {
    // The temporary stub lives until the end of this full expression, so it outlasts the call made
    // on it.
    return Stub().GetUser(ctx, in);
  }
  Result<TokenResponse> ParseToken(const Context& ctx, const TokenRequest& in) const override {
    return Stub().ParseToken(ctx, in);
  }
  Result<TreeNodes> GetErpCityTree(const Context& ctx, const Empty& in) const override {
    return Stub().GetErpCityTree(ctx, in);
  }
  Result<OptionsetRes> LoadOptionset(const Context& ctx, const OptionsetReq& in) const override {
    return Stub().LoadOptionset(ctx, in);
  }
  Result<SchoolIdsRes> GetSchoolIds(const Context& ctx, const SchoolIdsReq& in) const override {
    return Stub().GetSchoolIds(ctx, in);
  }
  Result<CityIdsRes> GetCityIds(const Context& ctx, const CityIdsReq& in) const override {
    return Stub().GetCityIds(ctx, in);
  }
  Result<ExcelLogRes> PostExcelLog(const Context& ctx, const ExcelLogReq& in) const override {
    return Stub().PostExcelLog(ctx, in);
  }
  Result<Options> GetErpOptionset(const Context& ctx, const OptionCode& in) const override {
    return Stub().GetErpOptionset(ctx, in);
  }
  Result<DataPermissionRes> GetDataPermission(const Context& ctx, const DataPermissionReq& in) const override {
    return Stub().GetDataPermission(ctx, in);
  }
  Result<TreeNodes> GetErpMktNetWorkDetailTree(const Context& ctx, const Empty& in) const override {
    // Shares its request and reply types with GetErpCityTree, so the compiler would not catch the
    // two being swapped.
    return Stub().GetErpMktNetWorkDetailTree(ctx, in);
  }
  Result<GetErpOrganSchPerByUserIdRes> GetErpOrganSchPerByUserId(
      const Context& ctx, const GetErpOrganSchPerByUserIdReq& in) const override {
    return Stub().GetErpOrganSchPerByUserId(ctx, in);
  }
  Result<GetErpRoleRes> GetErpRole(const Context& ctx, const GetErpRoleReq& in) const override {
    return Stub().GetErpRole(ctx, in);
  }
  Result<GetErpSchoolRes> GetErpSchool(const Context& ctx, const Empty& in) const override {
    return Stub().GetErpSchool(ctx, in);
  }
  Result<GetErpActiveRes> GetErpActive(const Context& ctx, const GetErpActiveReq& in) const override {
    return Stub().GetErpActive(ctx, in);
  }

 private:
  // Asks for the connection on every call instead of caching it, leaving the choice of connection
  // to the client.
  transformClient Stub() const { return NewTransformClient(cli->Connection()); }

  // Never null, since it is set from a reference and not reassigned.
  const platform::rpc::Client* cli;
};

}  // namespace

std::unique_ptr<Transform> NewTransform(const platform::rpc::Client& cli) {
  // Converts to a pointer to the base, whose virtual destructor makes deletion through it well
  // defined.
  return std::make_unique<defaultTransform>(cli);
}

}  // namespace transformclient
