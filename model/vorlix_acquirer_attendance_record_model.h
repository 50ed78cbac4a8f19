#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/errors.h"
#include "model/records.h"
#include "platform/base/context.h"
#include "platform/base/datetime.h"
#include "platform/base/error.h"
#include "platform/sql/conn.h"
#include "platform/sql/orm.h"

// The statements of "vorlix_acquirer_attendance_record" (one record per
// staff member and day). Each takes the request's context first: its
// deadline bounds the statement through the call deadline that the server
// sets for the request's thread.
namespace model::attendance {

// Today's record of the user (deleted ones too), read under a row lock, so
// that it can be written back in the same transaction. day is the local
// day as DATE text. No row: ErrNotFound.
platform::Error FindDayForUpdate(const platform::Context& ctx, const platform::sql::Session& tx,
                                 std::int64_t user_id, std::string_view day,
                                 VorlixAcquirerAttendanceRecord& out);

// A new record for the day (DATE text); a second one for the same user and
// day is refused by the table's key.
platform::Result<platform::sql::ExecResult> Insert(const platform::Context& ctx, const platform::sql::Session& conn,
                                                   const VorlixAcquirerAttendanceRecord& rec, std::string_view day);

// Writes back a record found by FindDayForUpdate (its date stays).
platform::Result<platform::sql::ExecResult> Update(const platform::Context& ctx, const platform::sql::Session& tx,
                                                   const VorlixAcquirerAttendanceRecord& rec);

// The user's latest live record created in [start, end), in the mapper's
// row form; empty when there is none.
platform::Result<std::vector<platform::sql::Row>> FindCreatedBetween(const platform::Context& ctx,
                                                                     const platform::sql::Engine& db,
                                                                     std::int64_t user_id,
                                                                     const platform::DateTime& start,
                                                                     const platform::DateTime& end);

}  // namespace model::attendance
