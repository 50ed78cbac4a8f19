/*
 * Returns the caller's saved QR settings after two gates: an acquiring permission, then an
 * existing settings row. Failed lookups are logged and returned, while the two refusals carry a
 * fixed message and are not logged.
 */
#include "internal/logic/acquirer_mkt_qr/acquirer_mkt_qr_get_logic.h"

#include "internal/logic/acquirer_mkt_qr/messages.h"
#include "internal/svc/service_context.h"
#include "model/record_lookups.h"
#include "platform/log/log.h"

namespace logic {

utils::Response AcquirerMktQrGetLogic::AcquirerMktQrGet(const platform::http::Request& /*r*/) const {
  std::int64_t uid = svc_.GetUserIdByJwt(ctx_);
  auto erp_id = model::GetAcquirePerm(uid, *svc_.Transformer, svc_.DB);
  if (!erp_id) {
    VX_LOG_ERROR_CTX(ctx_, "{}", erp_id.error().message());
    return utils::ReturnHTTPFail(erp_id.error());
  }
  // The lookup can succeed with an empty id, which means the caller has no permission yet.
  if (erp_id->empty()) {
    return utils::ReturnHTTPFail(platform::Error(std::string(kMsgApplyPartTimeFirst)));
  }
  auto qr = model::GetAcquirerMktQr(uid, svc_.DB);
  if (qr.Err) {
    VX_LOG_ERROR_CTX(ctx_, "{}", qr.Err.message());
    return utils::ReturnHTTPFail(qr.Err);
  }
  // A missing row is not reported through Err; Id 0 marks it.
  if (qr.Record.Id == 0) {
    return utils::ReturnHTTPFail(platform::Error(std::string(kMsgEditQrFirst)));
  }
  return utils::ReturnHTTPSuccess(qr.Record);
}

}  // namespace logic
