#include "internal/logic/acquirer_student/acquirer_student_total_logic.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "internal/logic/acquirer_student/messages.h"
#include "internal/svc/service_context.h"
#include "internal/utils/utils.h"
#include "model/records.h"
#include "platform/base/datetime.h"
#include "platform/sql/value.h"

namespace logic {

namespace {

using acquirer_student::kCountByState;
using acquirer_student::kCountToday;

std::int64_t IntColumn(const platform::sql::Row& row, std::string_view column, bool* present = nullptr) {
  auto it = row.find(column);
  const std::int64_t* v = it == row.end() ? nullptr : std::get_if<std::int64_t>(&it->second);
  if (present != nullptr) {
    *present = v != nullptr;
  }
  return v == nullptr ? 0 : *v;
}

}  // namespace

utils::Response AcquirerStudentTotalLogic::AcquirerStudentTotal() const {
  const std::int64_t user_id = svc_.GetUserIdByJwt(ctx_);

  auto by_state = svc_.DB.QueryRows(kCountByState, user_id);
  if (!by_state) {
    return utils::ReturnHTTPFail(by_state.error());
  }

  // From the local day's first second to its last, which on a day with a
  // daylight-saving change is not 86399 s later.
  const utils::LocalDay day = utils::Today();
  const platform::DateTime day_end(day.end.tp - std::chrono::seconds(1));
  auto today = svc_.DB.QueryRows(kCountToday, user_id, day.start, day_end);
  if (!today) {
    return utils::ReturnHTTPFail(today.error());
  }

  // A failed read leaves the target at 0.
  std::int64_t target = 0;
  if (!svc_.DB.Table("vorlix_mkt_part_time_user").Cols("target").Where("user_id = ? and del_flag = 0", user_id).Get(target)) {
    target = 0;
  }

  std::int64_t invalide = 0;
  std::int64_t untreated = 0;
  std::int64_t valide = 0;
  for (const platform::sql::Row& row : *by_state) {
    bool has_state = false;
    const std::int64_t state = IntColumn(row, "check_state", &has_state);
    if (!has_state) {
      continue;
    }
    const std::int64_t total = IntColumn(row, "total");
    switch (state) {
      case model::kCheckStateSubmitted:
      case model::kCheckStateUntreated56:
      case model::kCheckStateUntreated59:
        untreated += total;
        break;
      case model::kCheckStateApproved:
        valide += total;
        break;
      case model::kCheckStateRejected:
        invalide += total;
        break;
      default:
        break;
    }
  }

  const std::map<std::string, std::int64_t> data = {
      {"invalide", invalide},
      {"untreated", untreated},
      {"valide", valide},
      {"today_total", today->empty() ? 0 : IntColumn(today->front(), "total")},
      {"target", target},
  };
  return utils::ReturnHTTPSuccess(data);
}

}  // namespace logic
