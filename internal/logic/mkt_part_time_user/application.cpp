/*
 * Reads a user's live application and keeps a failed read apart from a missing row: the first is
 * an error, the second a good result with found false.
 */
#include "internal/logic/mkt_part_time_user/application.h"

#include "internal/svc/service_context.h"
#include "model/vorlix_mkt_part_time_user_model.h"

namespace logic::mkt_part_time_user {

platform::Result<Application> FindApplication(const platform::Context& ctx, const svc::ServiceContext& svc,
                                              std::int64_t user_id) {
  Application app;
  auto got = model::part_time::FindLive(ctx, svc.DB, user_id, app.row);
  if (!got) {
    return platform::Fail(got.error());
  }
  app.found = app.row.Id != 0;
  return app;
}

}  // namespace logic::mkt_part_time_user
