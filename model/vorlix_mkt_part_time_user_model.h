#pragma once

#include <cstdint>
#include <string>

#include "model/errors.h"
#include "model/records.h"
#include "platform/base/error.h"
#include "platform/sql/conn.h"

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

}  // namespace model
