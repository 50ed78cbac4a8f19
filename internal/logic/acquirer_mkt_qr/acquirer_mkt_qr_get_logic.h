#pragma once

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"
#include "platform/http/types.h"

namespace logic {

// The caller's QR settings, once the caller has passed the acquiring check.
class AcquirerMktQrGetLogic {
 public:
  AcquirerMktQrGetLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}
  utils::Response AcquirerMktQrGet(const platform::http::Request& r) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline AcquirerMktQrGetLogic NewAcquirerMktQrGetLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return AcquirerMktQrGetLogic(ctx, svc);
}

}  // namespace logic
