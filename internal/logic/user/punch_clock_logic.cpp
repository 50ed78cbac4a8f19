#include "internal/logic/user/punch_clock_logic.h"

#include <string>

#include "internal/svc/service_context.h"
#include "internal/utils/utils.h"
#include "model/records.h"
#include "model/vorlix_acquirer_attendance_record_model.h"
#include "platform/base/datetime.h"
#include "platform/base/nullable.h"
#include "platform/log/log.h"
#include "platform/sql/value.h"

namespace logic {

namespace {

constexpr std::int64_t kTypeClockIn = 1;
constexpr std::int64_t kTypeClockOut = 2;

// A NULL clock time counts as not set, as does one at or before the epoch.
bool IsSet(const platform::Nullable<platform::DateTime>& t) { return t.valid && utils::ValidTime(t.value); }

}  // namespace

platform::Result<utils::Response> PunchClockLogic::PunchClock(std::string_view lat, std::string_view address,
                                                              std::int64_t type) const {
  const platform::DateTime now = platform::DateTime::Now();
  // The day travels as DATE text of the local day: a date-time would be
  // converted to the DSN's zone and name another day, or compare unequal
  // with the DATE column, when that zone is not the process's.
  const utils::LocalDay today = utils::Today(now);
  const std::string& day = today.date;

  // Only the first clock-in and the first clock-out of the day count.
  auto clock = [&](model::VorlixAcquirerAttendanceRecord& rec) {
    if (type == kTypeClockIn && !IsSet(rec.StartTime)) {
      rec.StartTime = now;
      rec.StartLat = std::string(lat);
      rec.StartAddress = std::string(address);
    } else if (type == kTypeClockOut && !IsSet(rec.EndTime)) {
      rec.EndTime = now;
      rec.EndLat = std::string(lat);
      rec.EndAddress = std::string(address);
    }
  };
  // Today's record is read under a row lock inside a transaction and written
  // back there: two requests of one caller at once (clock-in and clock-out
  // sent together) would otherwise each write back the clock time that the
  // other has just set with the value it read before. Deleted records are
  // found too: a day has one record whatever its flag.
  auto update_found = [&]() {
    return svc_.SqlConn.Transact([&](const platform::sql::Session& tx) -> platform::Error {
      model::VorlixAcquirerAttendanceRecord rec;
      if (platform::Error e = model::attendance::FindDayForUpdate(ctx_, tx, UserId, day, rec)) {
        return e;
      }
      clock(rec);
      auto written = model::attendance::Update(ctx_, tx, rec);
      return written ? platform::Error() : written.error();
    });
  };

  platform::Error err = update_found();
  if (err == platform::sql::ErrNotFound) {
    // No record yet. The insert runs outside the transaction, so that no
    // lock on the index gap is held while it waits.
    model::VorlixAcquirerAttendanceRecord rec;
    rec.UserId = UserId;
    rec.CreateTime = now;
    rec.DelFlag = std::int64_t{0};
    clock(rec);
    auto inserted = model::attendance::Insert(ctx_, svc_.SqlConn, rec, day);
    err = inserted ? platform::Error() : inserted.error();
    // Refused by the one-record-a-day key: another request of the caller
    // made today's record meanwhile, so this one goes into it.
    if (err && update_found() == platform::Error()) {
      err = {};
    }
  }
  if (err) {
    VX_LOG_ERROR_CTX(ctx_, "{}", err.message());
    return platform::Fail(err);
  }
  return utils::ReturnHTTPSuccess(std::string_view("ok"));
}

}  // namespace logic
