#include "internal/logic/mkt_part_time_user/application.h"

#include "internal/svc/service_context.h"

namespace logic::mkt_part_time_user {

platform::Result<Application> FindApplication(const svc::ServiceContext& svc, std::int64_t user_id) {
  Application app;
  auto got = svc.DB.Where("user_id = ? and del_flag = 0", user_id).Get(app.row);
  if (!got) {
    return platform::Fail(got.error());
  }
  app.found = app.row.Id != 0;
  return app;
}

}  // namespace logic::mkt_part_time_user
