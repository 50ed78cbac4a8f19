#pragma once

#include <boost/describe.hpp>

#include <array>
#include <cstdint>
#include <string>

#include "platform/base/record.h"

namespace types {

// The body of a clock request; every key is required. Type 1 clocks in,
// 2 clocks out, anything else sets no clock time.
struct PunchClockRequest {
  std::string Lat;
  std::string Address;
  std::int64_t Type = 0;

  static constexpr std::array kFields = {platform::FieldSpec{"lat"}, platform::FieldSpec{"address"},
                                         platform::FieldSpec{"type"}};
};
BOOST_DESCRIBE_STRUCT(PunchClockRequest, (), (Lat, Address, Type))

}  // namespace types
