/*
 * Turns a recruiter's QR scene and a contact phone into a student lead: it decodes the scene to
 * its user, looks for a lead with the same user and phone, and inserts one if there is none. A
 * failing step ends the call with a failure envelope.
 */
#include "internal/logic/acquirer/enroll_logic.h"

#include "internal/logic/acquirer/messages.h"
#include "internal/svc/service_context.h"
#include "internal/utils/wechat.h"
#include "model/errors.h"
#include "model/records.h"
#include "model/vorlix_acquirer_student_model.h"

namespace logic {

utils::Response EnrollLogic::Enroll(const types::EnrollRequest& req) const {
  utils::QrSceneParams scene;
  if (platform::Error err = svc_.Wechat->GetQrParams(utils::QrcodeJzPrefix, req.Scene, scene)) {
    return utils::ReturnHTTPFail(err);
  }

  // One lead per recruiter and phone, over all days.
  model::VorlixAcquirerStudent existing;
  platform::Error err =
      model::lead::FindByRecruiterAndPhone(ctx_, svc_.SqlConn, scene.UserId, req.ContactPhone, existing);
  // Not found is the normal case for a new phone, so it falls through to the insert; any other
  // error stops here.
  if (err && err != model::ErrNotFound) {
    return utils::ReturnHTTPFail(err);
  }
  if (!err && existing.Id > 0) {
    return utils::ReturnHTTPFail(platform::Error(std::string(acquirer::kMsgAlreadyEnrolled)));
  }

  model::VorlixAcquirerStudent lead;
  lead.UserId = scene.UserId;
  lead.StuPhone = req.ContactPhone;
  if (auto inserted = svc_.VorlixAcquirerStudentModel->Insert(lead); !inserted) {
    return utils::ReturnHTTPFail(inserted.error());
  }
  // This envelope has code 0, not the 200 that ReturnHTTPSuccess gives, so a client can't test for
  // 200 here.
  return utils::Response{};
}

}  // namespace logic
