#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/errors.h"
#include "model/records.h"
#include "platform/base/context.h"
#include "platform/base/datetime.h"
#include "platform/base/error.h"
#include "platform/base/nullable.h"
#include "platform/sql/conn.h"
#include "platform/sql/orm.h"

namespace model {

// The model of "vorlix_mkt_part_time_user" (part-time applications). Made
// per use over the shared connection; the insert leaves `id` and
// `create_time` to the table.
//
//   auto m = model::NewVorlixMktPartTimeUserModel(svc.SqlConn);
//   auto r = m.Insert(app);  // r->LastInsertId
class defaultVorlixMktPartTimeUserModel {
 public:
  explicit defaultVorlixMktPartTimeUserModel(platform::sql::SqlConn conn);

  platform::Error Delete(std::int64_t id) const;
  platform::Result<VorlixMktPartTimeUser> FindOne(std::int64_t id) const;
  platform::Result<platform::sql::ExecResult> Insert(const VorlixMktPartTimeUser& data) const;
  // The same insert inside a transaction.
  platform::Result<platform::sql::ExecResult> Insert(const platform::sql::Session& tx,
                                                     const VorlixMktPartTimeUser& data) const;
  platform::Error Update(const VorlixMktPartTimeUser& data) const;

 private:
  platform::sql::SqlConn conn_;
  std::string table_;
  std::string insert_sql_;
  std::string find_one_sql_;
  std::string update_sql_;
  std::string delete_sql_;
};

defaultVorlixMktPartTimeUserModel NewVorlixMktPartTimeUserModel(const platform::sql::SqlConn& conn);

// The statements that routes run on the table beside the model's own. Each
// takes the request's context first: its deadline bounds the statement
// through the call deadline that the server sets for the request's thread.
namespace part_time {

// The totals of the lead routes count these rows (also sent by the
// benchmark's direct load).
inline constexpr std::string_view kCountByState =
    "\n\t\t\t\tSELECT\n    \t\t\t\t\tcount(*) total ,check_state\n\t\t\t\tFROM\n   \t\t\t\t\t\t "
    "vorlix_mkt_part_time_user\n\t\t\t\tWHERE\n\t\t\t\t\t\t del_flag = 0\n\t\t\t\t\t\tand user_id = "
    "?\n\t\t\t\tGROUP BY   check_state";
inline constexpr std::string_view kCountToday =
    "\n\t\t\t\tSELECT\n    \t\t\t\t\tcount(*) total\n\t\t\t\tFROM\n   \t\t\t\t\t\t "
    "vorlix_mkt_part_time_user\n\t\t\t\tWHERE\n\t\t\t\t\t\t del_flag = 0\n\t\t\t\t\t\tand user_id = "
    "?\n\t\t\t\t\t\tand  create_time  between ? and ?";

// The user's live application (user_id and del_flag 0) through the mapper;
// one row at most, no order. No row: false and a zero record.
platform::Result<bool> FindLive(const platform::Context& ctx, const platform::sql::Engine& db, std::int64_t user_id,
                                VorlixMktPartTimeUser& out);

// Writes every column of the application but id, by its id.
platform::Result<platform::sql::ExecResult> UpdateById(const platform::Context& ctx, const platform::sql::Engine& db,
                                                       const VorlixMktPartTimeUser& rec);

// Whether the user has a live approved (57) application.
platform::Result<bool> HasApproved(const platform::Context& ctx, const platform::sql::Engine& db,
                                   std::int64_t user_id);

// The first live approved application of a recruiter, as the lead form
// reads it: found, and its mk_id (absent when the column is NULL).
struct ApprovedRecruiter {
  bool found = false;
  platform::Nullable<std::string> mk_id;
};
platform::Result<ApprovedRecruiter> FindApprovedRecruiter(const platform::Context& ctx,
                                                          const platform::sql::Engine& db, std::int64_t user_id);

// The user's live applications counted by check_state; rows whose state is
// NULL are left out.
struct StateCount {
  std::int64_t check_state = 0;
  std::int64_t total = 0;
};
platform::Result<std::vector<StateCount>> CountByState(const platform::Context& ctx, const platform::sql::Engine& db,
                                                       std::int64_t user_id);

// The user's live applications created from first to last, both included.
platform::Result<std::int64_t> CountCreatedBetween(const platform::Context& ctx, const platform::sql::Engine& db,
                                                   std::int64_t user_id, const platform::DateTime& first,
                                                   const platform::DateTime& last);

// The target of the user's live application into target; no row: false
// and 0.
platform::Result<bool> FindTarget(const platform::Context& ctx, const platform::sql::Engine& db,
                                  std::int64_t user_id, std::int64_t& target);

}  // namespace part_time

}  // namespace model
