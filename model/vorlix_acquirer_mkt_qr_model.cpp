#include "model/vorlix_acquirer_mkt_qr_model.h"

namespace model::mkt_qr {

platform::Result<bool> FindLive(const platform::Context& /*ctx*/, const platform::sql::Engine& db,
                                std::int64_t user_id, VorlixAcquirerMktQrOrm& out) {
  return db.Where("user_id = ? and del_flag = 0", user_id).Get(out);
}

platform::Result<platform::sql::ExecResult> UpdateById(const platform::Context& /*ctx*/,
                                                       const platform::sql::Engine& db, std::int64_t id,
                                                       const VorlixAcquirerMktQrOrm& rec) {
  return db.UpdateById(id, rec);
}

platform::Result<platform::sql::ExecResult> Insert(const platform::Context& /*ctx*/, const platform::sql::Engine& db,
                                                   VorlixAcquirerMktQrOrm& rec) {
  return db.Insert(rec);
}

}  // namespace model::mkt_qr
