#pragma once

#include <cstdint>
#include <memory>

#include "model/errors.h"
#include "model/records.h"
#include "platform/base/error.h"
#include "platform/sql/conn.h"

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

}  // namespace model
