#pragma once

#include <string_view>

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "model/records.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/types.h"

namespace logic {

// Creates or overwrites the caller's QR settings from the raw JSON body.
class AcquirerMktQrUpdateLogic {
 public:
  AcquirerMktQrUpdateLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}
  utils::Response AcquirerMktQrUpdate(const platform::http::Request& r) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline AcquirerMktQrUpdateLogic NewAcquirerMktQrUpdateLogic(const platform::Context& ctx,
                                                            const svc::ServiceContext& svc) {
  return AcquirerMktQrUpdateLogic(ctx, svc);
}

// Lenient decoding of the settings body: missing keys stay zero, unknown
// keys are ignored, a value of the wrong kind or text that is not a JSON
// object is an error.
platform::Result<model::VorlixAcquirerMktQrOrm> DecodeAcquirerMktQr(std::string_view body);

}  // namespace logic
