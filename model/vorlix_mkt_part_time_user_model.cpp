#include "model/vorlix_mkt_part_time_user_model.h"

#include "model/columns.h"
#include "model/record_args.h"

namespace model {

defaultVorlixMktPartTimeUserModel::defaultVorlixMktPartTimeUserModel(platform::sql::SqlConn conn)
    : conn_(std::move(conn)),
      table_("`vorlix_mkt_part_time_user`"),
      insert_sql_("insert into " + table_ + " (" + vorlixMktPartTimeUserRowsExpectAutoSet +
                  ") values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      find_one_sql_("select " + vorlixMktPartTimeUserRows + " from " + table_ + " where `id` = ? limit 1"),
      update_sql_("update " + table_ + " set " + vorlixMktPartTimeUserRowsWithPlaceHolder + " where `id` = ?"),
      delete_sql_("delete from " + table_ + " where `id` = ?") {}

platform::Error defaultVorlixMktPartTimeUserModel::Delete(std::int64_t id) const {
  auto r = conn_.Exec(delete_sql_, id);
  return r ? platform::Error() : r.error();
}

platform::Result<VorlixMktPartTimeUser> defaultVorlixMktPartTimeUserModel::FindOne(std::int64_t id) const {
  VorlixMktPartTimeUser out;
  if (auto e = conn_.QueryRow(out, find_one_sql_, id)) {
    return platform::Fail(e);
  }
  return out;
}

platform::Result<platform::sql::ExecResult> defaultVorlixMktPartTimeUserModel::Insert(
    const VorlixMktPartTimeUser& data) const {
  return Insert(conn_, data);
}

platform::Result<platform::sql::ExecResult> defaultVorlixMktPartTimeUserModel::Insert(
    const platform::sql::Session& tx, const VorlixMktPartTimeUser& data) const {
  return tx.ExecArgs(insert_sql_, RecordArgs(data, {"id", "create_time", "update_time"}));
}

platform::Error defaultVorlixMktPartTimeUserModel::Update(const VorlixMktPartTimeUser& data) const {
  auto args = RecordArgs(data, {"id", "create_time", "update_time"});
  args.emplace_back(data.Id);
  auto r = conn_.ExecArgs(update_sql_, args);
  return r ? platform::Error() : r.error();
}

defaultVorlixMktPartTimeUserModel NewVorlixMktPartTimeUserModel(const platform::sql::SqlConn& conn) {
  return defaultVorlixMktPartTimeUserModel(conn);
}

}  // namespace model
