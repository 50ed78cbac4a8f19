#pragma once

#include "internal/svc/service_context_fwd.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace logic {

// GET /api/hello: makes the code image of the fixed scene "1234".
class HelloLogic {
 public:
  HelloLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // The error of the image fetch; the route ignores it.
  platform::Error Hello() const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline HelloLogic NewHelloLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return HelloLogic(ctx, svc);
}

}  // namespace logic
