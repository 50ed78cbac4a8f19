/*
 * Declares the handler that answers with the ERP's city tree, built per call through its factory
 * function.
 */
#pragma once

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/types.h"

namespace logic {

class GetErpCityTreeLogic {
 public:
  GetErpCityTreeLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}
  platform::Result<utils::Response> GetErpCityTree() const;

 private:
  // Both members are references, so the context and the service context must outlive this object.
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline GetErpCityTreeLogic NewGetErpCityTreeLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return GetErpCityTreeLogic(ctx, svc);
}

}  // namespace logic
