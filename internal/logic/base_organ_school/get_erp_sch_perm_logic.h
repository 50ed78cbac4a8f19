/*
 * Declares the handler that answers with the schools open to the signed-in caller, built through
 * its factory function.
 */
#pragma once

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/types.h"

namespace logic {

class GetErpSchPermLogic {
 public:
  GetErpSchPermLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}
  platform::Result<utils::Response> GetErpSchPerm() const;

 private:
  // Held by reference, like the service context, so both must outlive this object.
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline GetErpSchPermLogic NewGetErpSchPermLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return GetErpSchPermLogic(ctx, svc);
}

}  // namespace logic
