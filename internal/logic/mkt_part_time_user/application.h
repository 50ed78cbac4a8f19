#pragma once

#include <cstdint>

#include "internal/svc/service_context_fwd.h"
#include "model/records.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace logic::mkt_part_time_user {

// The caller's live application (user_id and del_flag 0), read through the
// mapper; one row at most, no order. Found when the row's id is not 0.
struct Application {
  model::VorlixMktPartTimeUser row;
  bool found = false;
};

platform::Result<Application> FindApplication(const platform::Context& ctx, const svc::ServiceContext& svc,
                                              std::int64_t user_id);

}  // namespace logic::mkt_part_time_user
