#pragma once

#include <boost/describe.hpp>

#include <array>
#include <cstdint>
#include <string>

#include "platform/base/record.h"

namespace types {

// The public lead form. The recruiter is named by user id; network and
// activity may be left out (0).
struct EnrollAddReq {
  std::string Name;
  std::int64_t AgeGroup = 0;
  std::string StuLinkPerson;
  std::string StuPhone;
  std::int64_t SchId = 0;
  std::string Address;
  std::int64_t UserId = 0;
  std::int64_t NetworkId = 0;
  std::int64_t ActiveId = 0;

  static constexpr std::array kFields = {
      platform::FieldSpec{"name"},       platform::FieldSpec{"age_group"}, platform::FieldSpec{"stu_link_person"},
      platform::FieldSpec{"stu_phone"},  platform::FieldSpec{"sch_id"},    platform::FieldSpec{"address"},
      platform::FieldSpec{"user_id"},    platform::FieldSpec{"network_id", true},
      platform::FieldSpec{"active_id", true}};
};
BOOST_DESCRIBE_STRUCT(EnrollAddReq, (),
                      (Name, AgeGroup, StuLinkPerson, StuPhone, SchId, Address, UserId, NetworkId, ActiveId))

}  // namespace types
