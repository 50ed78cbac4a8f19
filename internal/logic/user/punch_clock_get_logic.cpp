#include "internal/logic/user/punch_clock_get_logic.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/svc/service_context.h"
#include "internal/utils/page_search.h"
#include "internal/utils/utils.h"
#include "model/vorlix_acquirer_attendance_record_model.h"
#include "platform/base/datetime.h"
#include "platform/json/writer.h"
#include "platform/sql/value.h"

namespace logic {

namespace {

// The rows in the mapper's row form, as the paged lists write them.
struct RowList {
  // A reference, so a RowList must not outlive the vector it was made from.
  const std::vector<platform::sql::Row>& rows;

  void WriteJson(platform::json::Writer& w) const {
    w.BeginArray();
    for (const auto& row : rows) {
      utils::WriteRowJson(w, row);
    }
    w.EndArray();
  }
};

}  // namespace

utils::Response PunchClockGetLogic::PunchClockGet(const platform::http::Request& /*r*/) const {
  const std::int64_t user_id = svc_.GetUserIdByJwt(ctx_);
  const utils::LocalDay today = utils::Today();

  // Created today: from the local day's first moment to the next day's, so
  // that the day is the process's whatever zone the DSN stores date-times in.
  auto rows = model::attendance::FindCreatedBetween(ctx_, svc_.DB, user_id, today.start, today.end);
  if (!rows) {
    return utils::ReturnHTTPFail(rows.error());
  }
  if (rows->empty()) {
    return utils::ReturnHTTPSuccess();
  }
  return utils::ReturnHTTPSuccess(RowList{*rows});
}

}  // namespace logic
