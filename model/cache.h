#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "model/errors.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"

namespace model {

// The cache facade over Redis (values stored as JSON text). Implemented by
// the user model; the service context holds it as RdCli.
//
//   std::string token;
//   if (auto e = cache.GetCache("cache:wechat:token:", token); e == model::ErrRdsNotFound) { ... }
//   cache.SetWithExpire("cache:wechat:token:", token, std::chrono::seconds(7080));
class Cache {
 public:
  // Fills the caller's destination from stored JSON text; an error means the
  // text does not decode into it.
  using Decode = std::function<platform::Error(std::string_view json)>;

  virtual ~Cache() = default;

  // Reads the key and hands its text to decode. A missing key, an empty
  // value, the placeholder "*" and text that does not decode (which is logged
  // and deleted) are ErrRdsNotFound; Redis failures are returned as they are.
  virtual platform::Error GetCacheText(std::string_view key, const Decode& decode) const = 0;
  // Stores JSON text for 7 days times a random factor in [0.95, 1.05].
  virtual platform::Error SetCacheText(std::string_view key, std::string_view json) const = 0;
  // Stores JSON text for the expiry's whole seconds (fraction dropped).
  virtual platform::Error SetWithExpireText(std::string_view key, std::string_view json,
                                            std::chrono::duration<double> expiry) const = 0;

  // DOM forms.
  platform::Error GetCacheValue(std::string_view key, boost::json::value& dest) const {
    return GetCacheText(key, [&](std::string_view json) { return ParseInto(json, dest); });
  }
  platform::Error SetCacheValue(std::string_view key, const boost::json::value& v) const {
    auto text = EncodeValue(v);
    return text ? SetCacheText(key, *text) : text.error();
  }
  platform::Error SetWithExpireValue(std::string_view key, const boost::json::value& v,
                                     std::chrono::duration<double> expiry) const {
    auto text = EncodeValue(v);
    return text ? SetWithExpireText(key, *text, expiry) : text.error();
  }

  // Typed forms: T converts with boost::json::value_to / value_from
  // (std::string is stored in JSON quotes and read back bare).
  template <class T>
  platform::Error GetCache(std::string_view key, T& dest) const {
    return GetCacheText(key, [&](std::string_view json) -> platform::Error {
      boost::json::value v;
      if (auto e = ParseInto(json, v)) {
        return e;
      }
      auto r = boost::json::try_value_to<T>(v);
      if (!r) {
        return platform::Error(r.error().message());
      }
      dest = std::move(*r);
      return {};
    });
  }
  template <class T>
  platform::Error SetCache(std::string_view key, const T& value) const {
    auto v = ValueFrom(value);
    return v ? SetCacheValue(key, *v) : v.error();
  }
  template <class T>
  platform::Error SetWithExpire(std::string_view key, const T& value,
                                std::chrono::duration<double> expiry) const {
    auto v = ValueFrom(value);
    return v ? SetWithExpireValue(key, *v, expiry) : v.error();
  }

 private:
  static platform::Error ParseInto(std::string_view json, boost::json::value& dest) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(json, ec);
    if (ec) {
      return platform::Error(ec.message());
    }
    dest = std::move(v);
    return {};
  }
  template <class T>
  static platform::Result<boost::json::value> ValueFrom(const T& value) {
    try {
      return boost::json::value_from(value);
    } catch (const std::exception& e) {
      return platform::Fail(std::string("json: ") + e.what());
    }
  }
  // Non-finite numbers have no JSON form: refuse them instead of storing null.
  static platform::Result<std::string> EncodeValue(const boost::json::value& v) {
    if (auto e = CheckFinite(v)) {
      return platform::Fail(e);
    }
    return platform::json::Encode(v);
  }
  static platform::Error CheckFinite(const boost::json::value& v) {
    if (v.is_double() && !std::isfinite(v.get_double())) {
      return platform::Error("json: unsupported value: " + std::string(std::isnan(v.get_double()) ? "NaN" : v.get_double() > 0 ? "+Inf" : "-Inf"));
    }
    if (v.is_array()) {
      for (const auto& e : v.get_array()) {
        if (auto err = CheckFinite(e)) {
          return err;
        }
      }
    }
    if (v.is_object()) {
      for (const auto& kv : v.get_object()) {
        if (auto err = CheckFinite(kv.value())) {
          return err;
        }
      }
    }
    return {};
  }
};

}  // namespace model
