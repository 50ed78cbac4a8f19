#include "internal/logic/acquirer_student/acquirer_student_add_logic.h"

#include <fmt/format.h>

#include <string>
#include <variant>

#include "internal/logic/acquirer_student/messages.h"
#include "internal/svc/service_context.h"
#include "internal/utils/utils.h"
#include "model/records.h"
#include "platform/base/datetime.h"
#include "platform/sql/value.h"

namespace logic {

namespace as = acquirer_student;

utils::Response AcquirerStudentAddLogic::AcquirerStudentAdd(const types::EnrollAddReq& req) const {
  const platform::DateTime now = platform::DateTime::Now();
  const utils::LocalDay today = utils::Today(now);

  // Any recruiter, deleted or not: one lead per phone and local day (created
  // from the day's first moment to the next day's, whatever zone the DSN
  // stores date-times in).
  auto same_day = svc_.DB.QueryRows(
      "select * from vorlix_acquirer_student where stu_phone = ?  and create_time >= ? and create_time < ? ",
      req.StuPhone, today.start, today.end);
  if (!same_day) {
    return utils::ReturnHTTPFail(same_day.error());
  }
  if (!same_day->empty()) {
    return utils::ReturnHTTPFail(platform::Error(std::string(as::kMsgSubmittedToday)));
  }

  auto recruiter = svc_.DB.QueryRows(
      fmt::format("select * from {} where user_id = ? and del_flag = 0 and check_state = ?", as::kPartTimeTable),
      req.UserId, model::kCheckStateApproved);
  if (!recruiter) {
    return utils::ReturnHTTPFail(recruiter.error());
  }
  if (recruiter->empty()) {
    return utils::ReturnHTTPFail(platform::Error(std::string(as::kMsgInvalidQrCode)));
  }
  // An approved row without a marketing id leaves the lead's mk_id NULL
  // rather than an invented empty id.
  platform::Nullable<std::string> mk_id;
  const platform::sql::Row& first = recruiter->front();
  if (auto it = first.find("mk_id"); it != first.end()) {
    if (const auto* text = std::get_if<std::string>(&it->second)) {
      mk_id = *text;
    }
  }

  const std::int64_t network = req.NetworkId == 0 ? as::kDefaultNetworkDetailId : req.NetworkId;
  const platform::Nullable<std::int64_t> active =
      req.ActiveId == 0 ? platform::Nullable<std::int64_t>() : platform::Nullable<std::int64_t>(req.ActiveId);

  auto inserted = svc_.DB.Exec(
      "INSERT INTO vorlix_acquirer_student (stu_link_person,stu_phone,create_time,mk_id,user_id,address,\n"
      "\tcheck_state,stu_name,age_group,sch_id,del_flag,network_detail_id,active_id) VALUES "
      "(?,?,?,?,?,?,?,?,?,?,?,?,?)",
      req.StuLinkPerson, req.StuPhone, now, mk_id, req.UserId, req.Address, model::kCheckStateSubmitted, req.Name,
      req.AgeGroup, req.SchId, model::kDelFlagLive, network, active);
  if (!inserted) {
    return utils::ReturnHTTPFail(inserted.error());
  }
  return utils::ReturnHTTPSuccess();
}

}  // namespace logic
