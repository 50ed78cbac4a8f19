#include "model/vorlix_acquirer_student_model.h"

#include <string>

#include "model/columns.h"
#include "model/record_args.h"

namespace model {

namespace {

class defaultVorlixAcquirerStudentModel final : public VorlixAcquirerStudentModel {
 public:
  explicit defaultVorlixAcquirerStudentModel(platform::sql::SqlConn conn)
      : conn_(std::move(conn)),
        table_("`vorlix_acquirer_student`"),
        insert_sql_("insert into " + table_ + " (" + vorlixAcquirerStudentRowsExpectAutoSet + ") values (" +
                    Placeholders(16) + ")"),
        find_one_sql_("select " + vorlixAcquirerStudentRows + " from " + table_ + " where `id` = ? limit 1"),
        update_sql_("update " + table_ + " set " + vorlixAcquirerStudentRowsWithPlaceHolder + " where `id` = ?"),
        delete_sql_("delete from " + table_ + " where `id` = ?") {}

  platform::Error Delete(std::int64_t id) const override {
    // Success means that the statement ran. The number of affected rows is not checked, so an id
    // without a row is not reported as ErrNotFound.
    auto r = conn_.Exec(delete_sql_, id);
    return r ? platform::Error() : r.error();
  }

  platform::Result<VorlixAcquirerStudent> FindOne(std::int64_t id) const override {
    VorlixAcquirerStudent out;
    if (auto e = conn_.QueryRow(out, find_one_sql_, id)) {
      return platform::Fail(e);
    }
    return out;
  }

  platform::Result<platform::sql::ExecResult> Insert(const VorlixAcquirerStudent& data) const override {
    // Of the 17 members only CreateTime is skipped, which leaves the 16 values the statement
    // expects; the record has no update_time.
    return conn_.ExecArgs(insert_sql_, RecordArgs(data, {"create_time", "update_time"}));
  }

  platform::Error Update(const VorlixAcquirerStudent& data) const override {
    auto args = RecordArgs(data, {"id", "create_time", "update_time"});
    // Goes last to match the where clause, after the 15 column values.
    args.emplace_back(data.Id);
    auto r = conn_.ExecArgs(update_sql_, args);
    return r ? platform::Error() : r.error();
  }

 private:
  platform::sql::SqlConn conn_;
  std::string table_;
  std::string insert_sql_;
  std::string find_one_sql_;
  std::string update_sql_;
  std::string delete_sql_;
};

}  // namespace

std::shared_ptr<VorlixAcquirerStudentModel> NewVorlixAcquirerStudentModel(const platform::sql::SqlConn& conn) {
  return std::make_shared<defaultVorlixAcquirerStudentModel>(conn);
}

namespace lead {

platform::Result<bool> HasPhoneCreatedBetween(const platform::Context& /*ctx*/, const platform::sql::Engine& db,
                                              std::string_view phone, const platform::DateTime& start,
                                              const platform::DateTime& end) {
  auto rows = db.QueryRows(
      "select * from vorlix_acquirer_student where stu_phone = ?  and create_time >= ? and create_time < ? ", phone,
      start, end);
  if (!rows) {
    return platform::Fail(rows.error());
  }
  return !rows->empty();
}

platform::Result<platform::sql::ExecResult> InsertFromForm(const platform::Context& /*ctx*/,
                                                           const platform::sql::Engine& db,
                                                           const VorlixAcquirerStudent& rec) {
  return db.Exec(
      "INSERT INTO vorlix_acquirer_student (stu_link_person,stu_phone,create_time,mk_id,user_id,address,\n"
      "\tcheck_state,stu_name,age_group,sch_id,del_flag,network_detail_id,active_id) VALUES "
      "(?,?,?,?,?,?,?,?,?,?,?,?,?)",
      rec.StuLinkPerson, rec.StuPhone, rec.CreateTime, rec.MkId, rec.UserId, rec.Address, rec.CheckState,
      rec.StuName, rec.AgeGroup, rec.SchId, rec.DelFlag, rec.NetworkDetailId, rec.ActiveId);
}

platform::Error FindByRecruiterAndPhone(const platform::Context& /*ctx*/, const platform::sql::Session& conn,
                                        std::int64_t user_id, std::string_view phone, VorlixAcquirerStudent& out) {
  static const std::string query = "select " + VorlixAcquirerStudentRows +
                                   " from vorlix_acquirer_student where `user_id`=? and `stu_phone`=? limit 1";
  return conn.QueryRowPartial(out, query, user_id, phone);
}

}  // namespace lead

}  // namespace model
