#pragma once

#include <string>
#include <string_view>

#include "internal/svc/service_context_fwd.h"
#include "internal/utils/response.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/types.h"

namespace logic {

// The caller's leads as a page, each row completed with its school's name
// from the ERP.
class AcquirerStudentPageLogic {
 public:
  AcquirerStudentPageLogic(const platform::Context& ctx, const svc::ServiceContext& svc) : ctx_(ctx), svc_(svc) {}

  // Reads create_time_sta, create_time_end, page, rows, check_state and
  // __sort__ from the query. Always an envelope.
  utils::Response AcquirerStudentPage(const platform::http::Request& r) const;

 private:
  const platform::Context& ctx_;
  const svc::ServiceContext& svc_;
};

inline AcquirerStudentPageLogic NewAcquirerStudentPageLogic(const platform::Context& ctx,
                                                            const svc::ServiceContext& svc) {
  return AcquirerStudentPageLogic(ctx, svc);
}

// "2024-03-05" -> "2024-03-05 23:59:59" (the day's last second, local time);
// empty stays empty; anything but a valid year-month-day date is an error.
platform::Result<std::string> EndOfDay(std::string_view date);

}  // namespace logic
