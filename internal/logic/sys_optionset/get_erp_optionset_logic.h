/*
 * Declares the option set lookup, its factory and the text it fails with when no code is given.
 */
#pragma once

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/types.h"

#include <string>
#include <string_view>

inline constexpr std::string_view kMsgOptionCodeRequired = "请输入字典编码";

namespace logic {

class GetErpOptionsetLogic {
 public:
  GetErpOptionsetLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}
  platform::Result<utils::Response> GetErpOptionset(const std::string& code) const;

 private:
  // Both references must outlive the logic object. GetErpOptionset calls the ERP with a fresh
  // Context, so cancelling this one does not reach it.
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline GetErpOptionsetLogic NewGetErpOptionsetLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return GetErpOptionsetLogic(ctx, svc);
}

}  // namespace logic
