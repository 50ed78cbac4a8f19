#include "internal/logic/acquirer_student/acquirer_student_total_logic.h"

#include <chrono>
#include <cstdint>

#include "internal/svc/service_context.h"
#include "internal/utils/utils.h"
#include "model/records.h"
#include "model/vorlix_mkt_part_time_user_model.h"
#include "platform/base/datetime.h"
#include "platform/json/writer.h"

namespace logic {

namespace {

// The five counters, written as an object with its keys in byte order.
struct Totals {
  std::int64_t invalide;
  std::int64_t target;
  std::int64_t today_total;
  std::int64_t untreated;
  std::int64_t valide;

  void WriteJson(platform::json::Writer& w) const {
    w.BeginObject();
    w.Key("invalide").Int(invalide);
    w.Key("target").Int(target);
    w.Key("today_total").Int(today_total);
    w.Key("untreated").Int(untreated);
    w.Key("valide").Int(valide);
    w.EndObject();
  }
};

}  // namespace

utils::Response AcquirerStudentTotalLogic::AcquirerStudentTotal() const {
  const std::int64_t user_id = svc_.GetUserIdByJwt(ctx_);

  auto by_state = model::part_time::CountByState(ctx_, svc_.DB, user_id);
  if (!by_state) {
    return utils::ReturnHTTPFail(by_state.error());
  }

  // From the local day's first second to its last, which on a day with a
  // daylight-saving change is not 86399 s later.
  const utils::LocalDay day = utils::Today();
  const platform::DateTime day_end(day.end.tp - std::chrono::seconds(1));
  auto today = model::part_time::CountCreatedBetween(ctx_, svc_.DB, user_id, day.start, day_end);
  if (!today) {
    return utils::ReturnHTTPFail(today.error());
  }

  // A failed read leaves the target at 0.
  std::int64_t target = 0;
  if (!model::part_time::FindTarget(ctx_, svc_.DB, user_id, target)) {
    target = 0;
  }

  std::int64_t invalide = 0;
  std::int64_t untreated = 0;
  std::int64_t valide = 0;
  for (const auto& [state, total] : *by_state) {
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

  const Totals data{invalide, target, *today, untreated, valide};
  return utils::ReturnHTTPSuccess(data);
}

}  // namespace logic
