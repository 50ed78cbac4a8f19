#pragma once

#include <string>
#include <string_view>

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/types.h"

namespace logic {

// One page of the caller's attendance records.
class PunchClockPageLogic {
 public:
  PunchClockPageLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // Query keys: page, rows, date_sta, date_end (YYYY-MM-DD), __sort__.
  // Always an envelope: data is the page, or null with code 500.
  utils::Response PunchClockPage(const platform::http::Request& r) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline PunchClockPageLogic NewPunchClockPageLogic(const platform::Context& ctx, const svc::ServiceContext& svc) {
  return PunchClockPageLogic(ctx, svc);
}

// The last second of a "YYYY-MM-DD" calendar day as "YYYY-MM-DD 23:59:59";
// empty text stays empty. Anything else, a day that does not exist included,
// fails with a message quoting the value.
platform::Result<std::string> AttendanceEndBound(std::string_view date);

}  // namespace logic
