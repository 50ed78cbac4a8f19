#pragma once

#include <boost/describe.hpp>

#include <array>
#include <cstdint>
#include <string>

#include "platform/base/record.h"

namespace types {

// The body of a part-time application and of its resubmission; every key is
// required, each value is stored as sent.
struct PartTimeUserAddRequest {
  std::string Name;
  std::string IponeNumber;
  std::int64_t Sex = 0;
  std::string MkId;
  std::int64_t CityId = 0;

  static constexpr std::array kFields = {platform::FieldSpec{"name"}, platform::FieldSpec{"ipone_number"},
                                         platform::FieldSpec{"sex"}, platform::FieldSpec{"mk_id"},
                                         platform::FieldSpec{"city_id"}};
};
BOOST_DESCRIBE_STRUCT(PartTimeUserAddRequest, (), (Name, IponeNumber, Sex, MkId, CityId))

}  // namespace types
