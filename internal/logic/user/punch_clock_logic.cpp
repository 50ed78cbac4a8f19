#include "internal/logic/user/punch_clock_logic.h"

#include <string>

#include "internal/utils/utils.h"
#include "model/records.h"
#include "platform/base/datetime.h"
#include "platform/base/nullable.h"
#include "platform/log/log.h"
#include "platform/sql/value.h"

namespace logic {

namespace {

constexpr std::int64_t kTypeClockIn = 1;
constexpr std::int64_t kTypeClockOut = 2;

constexpr std::string_view kFindToday =
    "select * from vorlix_acquirer_attendance_record where `user_id` = ? and date=?  limit 1";
constexpr std::string_view kInsertRecord =
    "\n\t\tINSERT INTO vorlix_acquirer_attendance_record\n"
    "\t\t(user_id,start_lat,start_address,end_lat,end_address,start_time,end_time,create_time,del_flag,date)\n"
    "\t\tVALUES\n"
    "\t\t(?,?,?,?,?,?,?,?,?,?)";
constexpr std::string_view kUpdateRecord =
    "update vorlix_acquirer_attendance_record set user_id = ?, start_lat = ?, start_address = ?, end_lat = ?, "
    "end_address = ?, start_time = ?, end_time = ?, create_time = ?, del_flag = ? where id = ?";

// A NULL clock time counts as not set, as does one at or before the epoch.
bool IsSet(const platform::Nullable<platform::DateTime>& t) { return t.valid && utils::ValidTime(t.value); }

}  // namespace

platform::Result<utils::Response> PunchClockLogic::PunchClock(std::string_view lat, std::string_view address,
                                                              std::int64_t type) const {
  const platform::DateTime day = utils::GetTimeYmd();
  const platform::DateTime now = platform::DateTime::Now();

  // Deleted records are found too: a day has one record whatever its flag.
  model::VorlixAcquirerAttendanceRecord rec;
  bool found = true;
  if (platform::Error e = svc_.SqlConn.QueryRowPartial(rec, kFindToday, UserId, day)) {
    if (e != platform::sql::ErrNotFound) {
      VX_LOG_ERROR_CTX(ctx_, "{}", e.message());
      return platform::Fail(e);
    }
    found = false;
    rec = model::VorlixAcquirerAttendanceRecord{};
    rec.UserId = UserId;
    rec.Date = day;
    rec.CreateTime = now;
    rec.DelFlag = std::int64_t{0};
  }

  if (type == kTypeClockIn && !IsSet(rec.StartTime)) {
    rec.StartTime = now;
    rec.StartLat = std::string(lat);
    rec.StartAddress = std::string(address);
  } else if (type == kTypeClockOut && !IsSet(rec.EndTime)) {
    rec.EndTime = now;
    rec.EndLat = std::string(lat);
    rec.EndAddress = std::string(address);
  }

  platform::Result<platform::sql::ExecResult> written =
      found ? svc_.SqlConn.Exec(kUpdateRecord, rec.UserId, rec.StartLat, rec.StartAddress, rec.EndLat, rec.EndAddress,
                                rec.StartTime, rec.EndTime, rec.CreateTime, rec.DelFlag, rec.Id)
            : svc_.SqlConn.Exec(kInsertRecord, rec.UserId, rec.StartLat, rec.StartAddress, rec.EndLat, rec.EndAddress,
                                rec.StartTime, rec.EndTime, rec.CreateTime, rec.DelFlag, rec.Date);
  if (!written) {
    VX_LOG_ERROR_CTX(ctx_, "{}", written.error().message());
    return platform::Fail(written.error());
  }
  return utils::ReturnHTTPSuccess(std::string_view("ok"));
}

}  // namespace logic
