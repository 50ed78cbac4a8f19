#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "platform/base/error.h"
#include "platform/sql/orm.h"
#include "transformclient/transform.h"

// Row lookups of one user and the acquiring-permission questions asked of the
// ERP. Errors come back unchanged; nothing is logged here. A missing row is
// no error: the zero record (Id 0) reports it.
//
//   auto erp_id = model::GetAcquirePerm(uid, *svc.Transformer, svc.DB);
//   if (erp_id && erp_id->empty()) { /* the caller may not capture leads */ }
namespace model {

// Role codes that allow capturing leads.
inline constexpr std::string_view kRoleLamk = "LAMK";
inline constexpr std::string_view kRoleLamkm = "LAMKM";
inline constexpr std::string_view kRoleReadingStudent = "student/readingStudent";

// The caller's live QR settings; the record is zero when there is none. The
// record is returned also with an error (as the mapper left it).
struct AcquirerMktQrLookup {
  VorlixAcquirerMktQrOrm Record;
  platform::Error Err;
};
AcquirerMktQrLookup GetAcquirerMktQr(std::int64_t user_id, const platform::sql::Engine& db);

// The user's approved (57) live part-time application, or a zero record.
platform::Result<VorlixMktPartTimeOrm> GetPartTimeOrmByUserId(std::int64_t user_id,
                                                               const platform::sql::Engine& db);

// The user's live row, or a zero record.
platform::Result<UserOrm> GetVorliUserInfo(std::int64_t user_id, const platform::sql::Engine& db);

// True when one comma-separated item of roles is exactly an acquiring role.
bool HasAcquiringRole(std::string_view roles);

// Asks the ERP for the roles of the person named by mobile or ERP user id
// (both sent as given). Returns the reply's user_id when it is set and one of
// the roles allows capturing leads, else empty text.
platform::Result<std::string> GetErpUser(std::string_view mobile, std::string_view erp_user_id,
                                         const transformclient::Transform& erp);

// The ERP user id that captures leads for a user: an approved part-timer is
// judged by the application's mk_id, anyone else by the bound mobile.
platform::Result<std::string> GetAcquirePerm(std::int64_t user_id, const transformclient::Transform& erp,
                                             const platform::sql::Engine& db);

// The schools the ERP user may act for (possibly none). db is not used.
platform::Result<std::vector<transform::OrganSchool>> GetUserSchoolPerm(std::string_view erp_user_id,
                                                                         const transformclient::Transform& erp,
                                                                         const platform::sql::Engine& db);

}  // namespace model
