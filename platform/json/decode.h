#pragma once

#include <boost/describe.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/datetime.h"
#include "platform/base/error.h"
#include "platform/base/nullable.h"
#include "platform/base/record.h"
#include "platform/json/encode.h"

// Fills a described shape from a JSON DOM with the binding rules:
//   a key not marked optional that is absent (or null, for a type that has
//   no null) -> "field <key> is not set"
//   (the first such key in declaration order); a value of the wrong JSON type
//   -> "error: type mismatch for field <key>" (nested keys joined by ".").
//   Unknown keys are ignored; optional absent keys keep their defaults.
//
//   Shape s; platform::Error e = platform::json::Decode(dom, s);
namespace platform::json {

namespace detail {

inline platform::Error Mismatch(std::string_view key) {
  return platform::Error("error: type mismatch for field " + std::string(key));
}

template <class T>
platform::Error DecodeValue(const boost::json::value& v, T& out, const std::string& key);

template <class T>
platform::Error DecodeObject(const boost::json::object& obj, T& out, const std::string& prefix) {
  platform::Error err;
  platform::ForEachField(out, [&](const platform::FieldInfo& f, auto& member) {
    if (err) {
      return;
    }
    std::string key = prefix.empty() ? f.key : prefix + "." + f.key;
    using M = std::remove_cvref_t<decltype(member)>;
    constexpr bool kNullIsValue = platform::IsNullable<M>::value || IsOptional<M>::value ||
                                  std::is_same_v<M, boost::json::value> || std::is_same_v<M, RawJson>;
    auto it = obj.find(f.key);
    if (it == obj.end() || (!kNullIsValue && it->value().is_null())) {
      if (!f.optional) {
        err = platform::Error("field " + key + " is not set");
      }
      return;
    }
    err = DecodeValue(it->value(), member, key);
  });
  return err;
}

template <class T>
platform::Error DecodeValue(const boost::json::value& v, T& out, const std::string& key) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    if (!v.is_bool()) {
      return Mismatch(key);
    }
    out = v.get_bool();
  } else if constexpr (std::is_same_v<U, std::string>) {
    if (!v.is_string()) {
      return Mismatch(key);
    }
    out = std::string(v.get_string());
  } else if constexpr (std::is_integral_v<U>) {
    if (v.is_int64()) {
      std::int64_t x = v.get_int64();
      if constexpr (std::is_signed_v<U>) {
        if (x < std::numeric_limits<U>::min() || x > std::numeric_limits<U>::max()) {
          return Mismatch(key);
        }
      } else {
        if (x < 0 || static_cast<std::uint64_t>(x) > std::numeric_limits<U>::max()) {
          return Mismatch(key);
        }
      }
      out = static_cast<U>(x);
    } else if (v.is_uint64()) {
      std::uint64_t x = v.get_uint64();
      if (x > static_cast<std::uint64_t>(std::numeric_limits<U>::max())) {
        return Mismatch(key);
      }
      out = static_cast<U>(x);
    } else {
      return Mismatch(key);
    }
  } else if constexpr (std::is_floating_point_v<U>) {
    if (!v.is_number()) {
      return Mismatch(key);
    }
    out = static_cast<U>(v.to_number<double>());
  } else if constexpr (std::is_same_v<U, boost::json::value>) {
    out = v;
  } else if constexpr (std::is_same_v<U, RawJson>) {
    out = RawJson(Encode(v));
  } else if constexpr (std::is_same_v<U, platform::DateTime>) {
    if (!v.is_string()) {
      return Mismatch(key);
    }
    auto t = platform::ParseRfc3339(v.get_string());
    if (!t) {
      return Mismatch(key);
    }
    out = *t;
  } else if constexpr (platform::IsNullable<U>::value) {
    if (v.is_null()) {
      out = U{};
      return {};
    }
    out.valid = true;
    return DecodeValue(v, out.value, key);
  } else if constexpr (IsOptional<U>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    out.emplace();
    return DecodeValue(v, *out, key);
  } else if constexpr (IsVector<U>::value) {
    if (!v.is_array()) {
      return Mismatch(key);
    }
    out.clear();
    for (const auto& e : v.get_array()) {
      typename U::value_type item{};
      if (auto err = DecodeValue(e, item, key)) {
        return err;
      }
      out.push_back(std::move(item));
    }
  } else if constexpr (IsStringMap<U>::value) {
    if (!v.is_object()) {
      return Mismatch(key);
    }
    out.clear();
    for (const auto& kv : v.get_object()) {
      typename U::mapped_type item{};
      if (auto err = DecodeValue(kv.value(), item, key + "." + std::string(kv.key()))) {
        return err;
      }
      out.emplace(std::string(kv.key()), std::move(item));
    }
  } else if constexpr (boost::describe::has_describe_members<U>::value) {
    if (!v.is_object()) {
      return Mismatch(key);
    }
    return DecodeObject(v.get_object(), out, key);
  } else {
    static_assert(sizeof(U) == 0, "type has no JSON decoding");
  }
  return {};
}

}  // namespace detail

// Decodes a JSON object into a described shape (see above).
template <class T>
platform::Error Decode(const boost::json::value& v, T& out) {
  if (!v.is_object()) {
    return platform::Error("error: type mismatch for field");
  }
  return detail::DecodeObject(v.get_object(), out, "");
}

// Parses text and decodes it; a parse failure gives the parser's message.
template <class T>
platform::Error Unmarshal(std::string_view text, T& out);

// The parser's error for text that is not one JSON value, or nullopt with
// the DOM in *out.
std::optional<std::string> Parse(std::string_view text, boost::json::value* out);

template <class T>
platform::Error Unmarshal(std::string_view text, T& out) {
  boost::json::value v;
  if (auto err = Parse(text, &v)) {
    return platform::Error(*err);
  }
  return Decode(v, out);
}

}  // namespace platform::json
