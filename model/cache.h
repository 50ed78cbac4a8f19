#pragma once

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include <chrono>
#include <string_view>

#include "platform/base/error.h"

namespace model {

// The cache facade over Redis (values stored as JSON text). Implemented by
// the user model; the service context holds it as RdCli.
class Cache {
 public:
  virtual ~Cache() = default;

  // Reads the key and parses its JSON text into dest. A missing key, an empty
  // value, the placeholder "*" and undecodable text are ErrRdsNotFound.
  virtual platform::Error GetCacheValue(std::string_view key, boost::json::value& dest) const = 0;
  // Stores the value's JSON text for 7 days times a random factor in [0.95, 1.05].
  virtual platform::Error SetCacheValue(std::string_view key, const boost::json::value& v) const = 0;
  // Stores the value's JSON text for the expiry's whole seconds (fraction dropped).
  virtual platform::Error SetWithExpireValue(std::string_view key, const boost::json::value& v,
                                             std::chrono::duration<double> expiry) const = 0;

  // Typed forms: T converts with boost::json::value_to / value_from
  // (std::string is stored in JSON quotes).
  template <class T>
  platform::Error GetCache(std::string_view key, T& dest) const;
  template <class T>
  platform::Error SetCache(std::string_view key, const T& value) const {
    return SetCacheValue(key, boost::json::value_from(value));
  }
  template <class T>
  platform::Error SetWithExpire(std::string_view key, const T& value,
                                std::chrono::duration<double> expiry) const {
    return SetWithExpireValue(key, boost::json::value_from(value), expiry);
  }
};

}  // namespace model
