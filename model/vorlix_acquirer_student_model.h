#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "model/errors.h"
#include "model/records.h"
#include "platform/base/context.h"
#include "platform/base/datetime.h"
#include "platform/base/error.h"
#include "platform/sql/conn.h"
#include "platform/sql/orm.h"

namespace model {

// The model of "vorlix_acquirer_student" (leads). The insert writes `id`
// too: a lead with Id 0 takes the next auto-increment value.
class VorlixAcquirerStudentModel {
 public:
  virtual ~VorlixAcquirerStudentModel() = default;
  virtual platform::Error Delete(std::int64_t id) const = 0;
  virtual platform::Result<VorlixAcquirerStudent> FindOne(std::int64_t id) const = 0;
  virtual platform::Result<platform::sql::ExecResult> Insert(const VorlixAcquirerStudent& data) const = 0;
  virtual platform::Error Update(const VorlixAcquirerStudent& data) const = 0;
};

std::shared_ptr<VorlixAcquirerStudentModel> NewVorlixAcquirerStudentModel(const platform::sql::SqlConn& conn);

// The statements that routes run on the table beside the model's own. Each
// takes the request's context first: its deadline bounds the statement
// through the call deadline that the server sets for the request's thread.
namespace lead {

// Whether a lead with the phone was created in [start, end), by any
// recruiter, deleted or not.
platform::Result<bool> HasPhoneCreatedBetween(const platform::Context& ctx, const platform::sql::Engine& db,
                                              std::string_view phone, const platform::DateTime& start,
                                              const platform::DateTime& end);

// A lead from the lead form: every column but id, check_time, check_by and
// part_time_user_id.
platform::Result<platform::sql::ExecResult> InsertFromForm(const platform::Context& ctx,
                                                           const platform::sql::Engine& db,
                                                           const VorlixAcquirerStudent& rec);

// The recruiter's lead with the phone, over all days, into out. No row:
// ErrNotFound.
platform::Error FindByRecruiterAndPhone(const platform::Context& ctx, const platform::sql::Session& conn,
                                        std::int64_t user_id, std::string_view phone, VorlixAcquirerStudent& out);

}  // namespace lead

}  // namespace model
