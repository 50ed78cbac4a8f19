#include "model/vorlix_mkt_part_time_user_model.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/columns.h"
#include "model/record_args.h"

namespace model {

// The 13 question marks stand for the 15 members without Id and CreateTime. They are written out
// by hand, so they must be kept in step with the column list.
defaultVorlixMktPartTimeUserModel::defaultVorlixMktPartTimeUserModel(platform::sql::SqlConn conn)
    : conn_(std::move(conn)),
      table_("`vorlix_mkt_part_time_user`"),
      insert_sql_("insert into " + table_ + " (" + vorlixMktPartTimeUserRowsExpectAutoSet +
                  ") values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      find_one_sql_("select " + vorlixMktPartTimeUserRows + " from " + table_ + " where `id` = ? limit 1"),
      update_sql_("update " + table_ + " set " + vorlixMktPartTimeUserRowsWithPlaceHolder + " where `id` = ?"),
      delete_sql_("delete from " + table_ + " where `id` = ?") {}

platform::Error defaultVorlixMktPartTimeUserModel::Delete(std::int64_t id) const {
  // Deletes the row for good instead of setting del_flag, and does not check whether a row
  // matched.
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
  // Fourteenth value, after the 13 columns being set: it selects the row.
  args.emplace_back(data.Id);
  auto r = conn_.ExecArgs(update_sql_, args);
  return r ? platform::Error() : r.error();
}

defaultVorlixMktPartTimeUserModel NewVorlixMktPartTimeUserModel(const platform::sql::SqlConn& conn) {
  return defaultVorlixMktPartTimeUserModel(conn);
}

namespace part_time {

namespace {

// The integer columns of the rows of a count statement, read straight from
// the cells: a cell that is NULL or not an integer counts as absent.
class CountSink final : public platform::sql::RowSink {
 public:
  explicit CountSink(std::vector<StateCount>* by_state) : by_state_(by_state) {}

  platform::Error OnColumns(const std::vector<std::string>& names) override {
    for (std::size_t c = 0; c < names.size(); ++c) {
      if (names[c] == "total") {
        total_ = c;
      } else if (names[c] == "check_state") {
        state_ = c;
      }
    }
    return {};
  }

  platform::Error OnRow(std::vector<platform::sql::Cell>& cells, bool* more) override {
    *more = true;
    const std::int64_t* total = Int(cells, total_);
    if (by_state_ == nullptr) {
      if (!seen_) {
        first_total_ = total == nullptr ? 0 : *total;
        seen_ = true;
      }
      return {};
    }
    if (const std::int64_t* state = Int(cells, state_)) {
      by_state_->push_back({*state, total == nullptr ? 0 : *total});
    }
    return {};
  }

  std::int64_t first_total() const { return first_total_; }

 private:
  static const std::int64_t* Int(const std::vector<platform::sql::Cell>& cells, std::size_t c) {
    if (c >= cells.size() || !cells[c]) {
      return nullptr;
    }
    return std::get_if<std::int64_t>(&*cells[c]);
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<StateCount>* by_state_;
  std::size_t total_ = kNone;
  std::size_t state_ = kNone;
  bool seen_ = false;
  std::int64_t first_total_ = 0;
};

// What the condition builder makes of the target read, built once.
constexpr std::string_view kFindTarget =
    "SELECT `target` FROM `vorlix_mkt_part_time_user` WHERE user_id = ? and del_flag = 0 LIMIT 1";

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
  std::vector<StateCount> out;
  CountSink sink(&out);
  if (platform::Error e = db.Run(kCountByState, {user_id}, &sink, nullptr)) {
    return platform::Fail(e);
  }
  return out;
}

platform::Result<std::int64_t> CountCreatedBetween(const platform::Context& /*ctx*/, const platform::sql::Engine& db,
                                                   std::int64_t user_id, const platform::DateTime& first,
                                                   const platform::DateTime& last) {
  CountSink sink(nullptr);
  if (platform::Error e = db.Run(kCountToday, {user_id, first, last}, &sink, nullptr)) {
    return platform::Fail(e);
  }
  return sink.first_total();
}

platform::Result<bool> FindTarget(const platform::Context& /*ctx*/, const platform::sql::Engine& db,
                                  std::int64_t user_id, std::int64_t& target) {
  platform::sql::ScalarSink<std::int64_t> sink(target);
  if (platform::Error e = db.Run(kFindTarget, {user_id}, &sink, nullptr)) {
    return platform::Fail(e);
  }
  if (!sink.found()) {
    target = 0;
  }
  return sink.found();
}

}  // namespace part_time

}  // namespace model
