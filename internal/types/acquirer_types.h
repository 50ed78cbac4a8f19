#pragma once

#include <boost/describe.hpp>

#include <array>
#include <cstdint>
#include <string>

#include "platform/base/record.h"

namespace types {

// Enrolment through the scene of a recruiter's personal QR code. Every key
// is required, though only scene and contactPhone are used.
struct EnrollRequest {
  std::string Scene;
  std::string Name;
  std::string ContactName;
  std::string ContactPhone;
  std::int64_t SchId = 0;
  std::string Location;

  static constexpr std::array kFields = {platform::FieldSpec{"scene"},        platform::FieldSpec{"name"},
                                         platform::FieldSpec{"contactName"},  platform::FieldSpec{"contactPhone"},
                                         platform::FieldSpec{"schId"},        platform::FieldSpec{"location"}};
};
BOOST_DESCRIBE_STRUCT(EnrollRequest, (), (Scene, Name, ContactName, ContactPhone, SchId, Location))

}  // namespace types
