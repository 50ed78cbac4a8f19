#include "model/vorlix_acquirer_attendance_record_model.h"

namespace model::attendance {

namespace {

constexpr std::string_view kFindDayForUpdate =
    "select * from vorlix_acquirer_attendance_record where `user_id` = ? and date=?  limit 1 for update";
constexpr std::string_view kInsert =
    "\n\t\tINSERT INTO vorlix_acquirer_attendance_record\n"
    "\t\t(user_id,start_lat,start_address,end_lat,end_address,start_time,end_time,create_time,del_flag,date)\n"
    "\t\tVALUES\n"
    "\t\t(?,?,?,?,?,?,?,?,?,?)";
constexpr std::string_view kUpdate =
    "update vorlix_acquirer_attendance_record set user_id = ?, start_lat = ?, start_address = ?, end_lat = ?, "
    "end_address = ?, start_time = ?, end_time = ?, create_time = ?, del_flag = ? where id = ?";
constexpr std::string_view kFindCreatedBetween =
    "select * from vorlix_acquirer_attendance_record where del_flag = 0 and user_id = ? and  "
    "create_time >= ? and create_time < ? order by id desc limit 0,1";

}  // namespace

platform::Error FindDayForUpdate(const platform::Context& /*ctx*/, const platform::sql::Session& tx,
                                 std::int64_t user_id, std::string_view day,
                                 VorlixAcquirerAttendanceRecord& out) {
  return tx.QueryRowPartial(out, kFindDayForUpdate, user_id, day);
}

platform::Result<platform::sql::ExecResult> Insert(const platform::Context& /*ctx*/, const platform::sql::Session& conn,
                                                   const VorlixAcquirerAttendanceRecord& rec, std::string_view day) {
  return conn.Exec(kInsert, rec.UserId, rec.StartLat, rec.StartAddress, rec.EndLat, rec.EndAddress, rec.StartTime,
                   rec.EndTime, rec.CreateTime, rec.DelFlag, day);
}

platform::Result<platform::sql::ExecResult> Update(const platform::Context& /*ctx*/, const platform::sql::Session& tx,
                                                   const VorlixAcquirerAttendanceRecord& rec) {
  return tx.Exec(kUpdate, rec.UserId, rec.StartLat, rec.StartAddress, rec.EndLat, rec.EndAddress, rec.StartTime,
                 rec.EndTime, rec.CreateTime, rec.DelFlag, rec.Id);
}

platform::Result<std::vector<platform::sql::Row>> FindCreatedBetween(const platform::Context& /*ctx*/,
                                                                     const platform::sql::Engine& db,
                                                                     std::int64_t user_id,
                                                                     const platform::DateTime& start,
                                                                     const platform::DateTime& end) {
  return db.QueryRows(kFindCreatedBetween, user_id, start, end);
}

}  // namespace model::attendance
