#pragma once

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/types.h"

#include <cstdint>
#include <string_view>

namespace logic {

class GetErpMktActiveLogic {
 public:
  GetErpMktActiveLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}
  platform::Result<utils::Response> GetErpMktActive(const platform::http::Request& r) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline GetErpMktActiveLogic NewGetErpMktActiveLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return GetErpMktActiveLogic(ctx, svc);
}

// Strict unsigned decimal: digits only (leading zeros allowed), 0..2^64-1.
// The error names the value and the reason.
platform::Result<std::uint64_t> ParseUnsignedDecimal(std::string_view text);

}  // namespace logic
