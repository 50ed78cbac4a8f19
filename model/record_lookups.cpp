/*
 * Reads a user's rows from the database and decides from the ERP's role list whether that user may
 * capture leads. GetAcquirePerm drives the chain: it looks for a part-time application first,
 * reads the user row only when there is none, and GetErpUser then puts the ERP's roles through
 * HasAcquiringRole. A missing row is a zero record, so callers test Id, while an error stands for
 * a lookup that failed.
 */
#include "model/record_lookups.h"

#include "model/records.h"
#include "model/vorlix_acquirer_mkt_qr_model.h"

namespace model {

AcquirerMktQrLookup GetAcquirerMktQr(std::int64_t user_id, const platform::sql::Engine& db) {
  AcquirerMktQrLookup out;
  auto found = mkt_qr::FindLive(platform::Context::Background(), db, user_id, out.Record);
  if (!found) {
    out.Err = found.error();
  }
  return out;
}

platform::Result<VorlixMktPartTimeOrm> GetPartTimeOrmByUserId(std::int64_t user_id,
                                                               const platform::sql::Engine& db) {
  VorlixMktPartTimeOrm rec;
  // The literals 0 and 57 equal kDelFlagLive and kCheckStateApproved, so a change to either
  // constant has to be made here too. A false found is a failed query; when no row matches, rec
  // keeps its defaults and Id stays 0.
  auto found = db.QueryRecord(
      rec, "select * from vorlix_mkt_part_time_user where del_flag = 0 and check_state = 57 and user_id = ?", user_id);
  if (!found) {
    return platform::Fail(found.error());
  }
  return rec;
}

platform::Result<UserOrm> GetVorliUserInfo(std::int64_t user_id, const platform::sql::Engine& db) {
  UserOrm rec;
  auto found = db.QueryRecord(rec, "select * from vorlix_user where id = ? and del_flag = 0", user_id);
  if (!found) {
    return platform::Fail(found.error());
  }
  return rec;
}

bool HasAcquiringRole(std::string_view roles) {
  // Items are compared whole and case-sensitively, blanks included.
  std::size_t start = 0;
  // For "a,LAMK" the first pass tests "a" and moves start to 2; the second finds no comma and
  // matches "LAMK". Empty text is one empty item and gives false. After a trailing comma start
  // equals the length, which substr still accepts.
  while (true) {
    std::size_t comma = roles.find(',', start);
    std::string_view item = roles.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item == kRoleLamk || item == kRoleLamkm || item == kRoleReadingStudent) {
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    start = comma + 1;
  }
}

platform::Result<std::string> GetErpUser(std::string_view mobile, std::string_view erp_user_id,
                                         const transformclient::Transform& erp) {
  transform::GetErpRoleReq req;
  req.set_mobile(std::string(mobile));
  req.set_user_id(std::string(erp_user_id));
  // Not bound to the HTTP request: only the ERP client's own limit applies.
  auto res = erp.GetErpRole(platform::Context{}, req);
  if (!res) {
    return platform::Fail(res.error());
  }
  if (res->user_id().empty()) {
    return std::string();
  }
  if (HasAcquiringRole(res->role())) {
    return res->user_id();
  }
  return std::string();
}

platform::Result<std::string> GetAcquirePerm(std::int64_t user_id, const transformclient::Transform& erp,
                                             const platform::sql::Engine& db) {
  auto part_time = GetPartTimeOrmByUserId(user_id, db);
  if (!part_time) {
    return platform::Fail(part_time.error());
  }
  // Auto-increment ids are never 0, so 0 means no approved application. With one, the ERP's answer
  // for mk_id is final: an empty result does not fall back to the mobile.
  if (part_time->Id != 0) {
    return GetErpUser("", part_time->MkId, erp);
  }
  auto user = GetVorliUserInfo(user_id, db);
  if (!user) {
    return platform::Fail(user.error());
  }
  return GetErpUser(user->Mobile, "", erp);
}

platform::Result<std::vector<transform::OrganSchool>> GetUserSchoolPerm(std::string_view erp_user_id,
                                                                         const transformclient::Transform& erp,
                                                                         const platform::sql::Engine& /*db*/) {
  transform::GetErpOrganSchPerByUserIdReq req;
  req.set_user_id(std::string(erp_user_id));
  auto res = erp.GetErpOrganSchPerByUserId(platform::Context{}, req);
  if (!res) {
    return platform::Fail(res.error());
  }
  return std::vector<transform::OrganSchool>(res->school().begin(), res->school().end());
}

}  // namespace model
