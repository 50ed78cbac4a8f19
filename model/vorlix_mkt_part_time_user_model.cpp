#include "model/vorlix_mkt_part_time_user_model.h"

#include <variant>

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

namespace part_time {

namespace {

// An integer column of a row in the mapper's row form; 0 when it is absent,
// NULL or not an integer.
std::int64_t IntColumn(const platform::sql::Row& row, std::string_view column, bool* present = nullptr) {
  auto it = row.find(column);
  const std::int64_t* v = it == row.end() ? nullptr : std::get_if<std::int64_t>(&it->second);
  if (present != nullptr) {
    *present = v != nullptr;
  }
  return v == nullptr ? 0 : *v;
}

}  // namespace

platform::Result<bool> FindLive(const platform::Context& /*ctx*/, const platform::sql::Engine& db,
                                std::int64_t user_id, VorlixMktPartTimeUser& out) {
  return db.Where("user_id = ? and del_flag = 0", user_id).Get(out);
}

platform::Result<platform::sql::ExecResult> UpdateById(const platform::Context& /*ctx*/,
                                                       const platform::sql::Engine& db,
                                                       const VorlixMktPartTimeUser& rec) {
  return db.UpdateById(rec.Id, rec);
}

platform::Result<bool> HasApproved(const platform::Context& /*ctx*/, const platform::sql::Engine& db,
                                   std::int64_t user_id) {
  auto rows = db.QueryRows(
      "select * from vorlix_mkt_part_time_user where del_flag = 0 and user_id = ? and check_state = ?", user_id,
      kCheckStateApproved);
  if (!rows) {
    return platform::Fail(rows.error());
  }
  return !rows->empty();
}

platform::Result<ApprovedRecruiter> FindApprovedRecruiter(const platform::Context& /*ctx*/,
                                                          const platform::sql::Engine& db, std::int64_t user_id) {
  auto rows = db.QueryRows(
      "select * from vorlix_mkt_part_time_user where user_id = ? and del_flag = 0 and check_state = ?", user_id,
      kCheckStateApproved);
  if (!rows) {
    return platform::Fail(rows.error());
  }
  ApprovedRecruiter out;
  if (rows->empty()) {
    return out;
  }
  out.found = true;
  const platform::sql::Row& first = rows->front();
  if (auto it = first.find("mk_id"); it != first.end()) {
    if (const auto* text = std::get_if<std::string>(&it->second)) {
      out.mk_id = *text;
    }
  }
  return out;
}

platform::Result<std::vector<StateCount>> CountByState(const platform::Context& /*ctx*/,
                                                       const platform::sql::Engine& db, std::int64_t user_id) {
  auto rows = db.QueryRows(kCountByState, user_id);
  if (!rows) {
    return platform::Fail(rows.error());
  }
  std::vector<StateCount> out;
  for (const platform::sql::Row& row : *rows) {
    bool has_state = false;
    const std::int64_t state = IntColumn(row, "check_state", &has_state);
    if (has_state) {
      out.push_back({state, IntColumn(row, "total")});
    }
  }
  return out;
}

platform::Result<std::int64_t> CountCreatedBetween(const platform::Context& /*ctx*/, const platform::sql::Engine& db,
                                                   std::int64_t user_id, const platform::DateTime& first,
                                                   const platform::DateTime& last) {
  auto rows = db.QueryRows(kCountToday, user_id, first, last);
  if (!rows) {
    return platform::Fail(rows.error());
  }
  return rows->empty() ? 0 : IntColumn(rows->front(), "total");
}

platform::Result<bool> FindTarget(const platform::Context& /*ctx*/, const platform::sql::Engine& db,
                                  std::int64_t user_id, std::int64_t& target) {
  return db.Table("vorlix_mkt_part_time_user")
      .Cols("target")
      .Where("user_id = ? and del_flag = 0", user_id)
      .Get(target);
}

}  // namespace part_time

}  // namespace model
