#include "internal/logic/acquirer_student/acquirer_student_add_logic.h"

#include <string>

#include "internal/logic/acquirer_student/messages.h"
#include "internal/svc/service_context.h"
#include "internal/utils/utils.h"
#include "model/records.h"
#include "model/vorlix_acquirer_student_model.h"
#include "model/vorlix_mkt_part_time_user_model.h"
#include "platform/base/datetime.h"

namespace logic {

namespace as = acquirer_student;

utils::Response AcquirerStudentAddLogic::AcquirerStudentAdd(const types::EnrollAddReq& req) const {
  const platform::DateTime now = platform::DateTime::Now();
  const utils::LocalDay today = utils::Today(now);

  // Any recruiter, deleted or not: one lead per phone and local day (created
  // from the day's first moment to the next day's, whatever zone the DSN
  // stores date-times in).
  auto same_day = model::lead::HasPhoneCreatedBetween(ctx_, svc_.DB, req.StuPhone, today.start, today.end);
  if (!same_day) {
    return utils::ReturnHTTPFail(same_day.error());
  }
  if (*same_day) {
    return utils::ReturnHTTPFail(platform::Error(std::string(as::kMsgSubmittedToday)));
  }

  auto recruiter = model::part_time::FindApprovedRecruiter(ctx_, svc_.DB, req.UserId);
  if (!recruiter) {
    return utils::ReturnHTTPFail(recruiter.error());
  }
  if (!recruiter->found) {
    return utils::ReturnHTTPFail(platform::Error(std::string(as::kMsgInvalidQrCode)));
  }

  model::VorlixAcquirerStudent lead;
  lead.StuLinkPerson = req.StuLinkPerson;
  lead.StuPhone = req.StuPhone;
  lead.CreateTime = now;
  // An approved row without a marketing id leaves the lead's mk_id NULL
  // rather than an invented empty id.
  lead.MkId = recruiter->mk_id;
  lead.UserId = req.UserId;
  lead.Address = req.Address;
  lead.CheckState = model::kCheckStateSubmitted;
  lead.StuName = req.Name;
  lead.AgeGroup = req.AgeGroup;
  lead.SchId = req.SchId;
  lead.DelFlag = model::kDelFlagLive;
  lead.NetworkDetailId = req.NetworkId == 0 ? as::kDefaultNetworkDetailId : req.NetworkId;
  if (req.ActiveId != 0) {
    lead.ActiveId = req.ActiveId;
  }
  auto inserted = model::lead::InsertFromForm(ctx_, svc_.DB, lead);
  if (!inserted) {
    return utils::ReturnHTTPFail(inserted.error());
  }
  return utils::ReturnHTTPSuccess();
}

}  // namespace logic
