/*
 * Turns a record into JSON text and back by walking its fields with ForEachField, one value at a
 * time through PutField and GetField. The two must accept the same types and agree on each one's
 * form, or text written here would not read back.
 */
#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/datetime.h"
#include "platform/base/error.h"
#include "platform/base/nullable.h"
#include "platform/base/record.h"
#include "platform/json/writer.h"

// The JSON form of a table record as the cache keeps it: every column key in
// field order, NULL as null, date-times as RFC 3339 text. Decoding is strict
// (every key present with its type), so text written for another shape of
// the record reads as undecodable rather than as a half-filled row.
namespace model {

namespace record_json {

template <class V>
void PutField(platform::json::Writer& w, const V& v) {
  // A nullable recurses with its inner value, whose own type then picks the branch.
  if constexpr (platform::IsNullable<V>::value) {
    if (v.valid) {
      PutField(w, v.value);
    } else {
      w.Null();
    }
  } else if constexpr (std::is_same_v<V, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    w.Int(v);
  } else if constexpr (std::is_same_v<V, platform::DateTime>) {
    w.String(platform::FormatRfc3339(v));
  } else {
    // The condition depends on V, so it fails only when an unsupported type is really used.
    static_assert(sizeof(V) == 0, "unsupported record field type");
  }
}

// On false, out may be half changed (a nullable is marked valid before its value is read), so the
// caller must discard it.
template <class V>
bool GetField(const boost::json::value& j, V& out) {
  if constexpr (platform::IsNullable<V>::value) {
    if (j.is_null()) {
      out = V{};
      return true;
    }
    out.valid = true;
    return GetField(j, out.value);
  } else if constexpr (std::is_same_v<V, std::string>) {
    if (!j.is_string()) {
      return false;
    }
    out = std::string(j.get_string());
    return true;
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    // The parser gives 5 as int64, but 5.0 as double and 9223372036854775808 as uint64; both of
    // those are refused.
    if (j.is_int64()) {
      out = j.get_int64();
      return true;
    }
    return false;
  } else if constexpr (std::is_same_v<V, platform::DateTime>) {
    if (!j.is_string()) {
      return false;
    }
    auto t = platform::ParseRfc3339(j.get_string());
    if (!t) {
      return false;
    }
    out = *t;
    return true;
  } else {
    static_assert(sizeof(V) == 0, "unsupported record field type");
  }
}

}  // namespace record_json

template <class T>
std::string RecordToJson(const T& rec) {
  platform::json::Writer w;
  w.BeginObject();
  platform::ForEachField(rec, [&](const platform::FieldInfo& f, const auto& member) {
    w.Key(f.key);
    record_json::PutField(w, member);
  });
  w.EndObject();
  return w.Take();
}

// Keys that name no field are ignored.
template <class T>
platform::Error RecordFromJson(std::string_view text, T& rec) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) {
    return platform::Error(ec.message());
  }
  if (!v.is_object()) {
    return platform::Error("json: cannot unmarshal into a record");
  }
  const auto& obj = v.get_object();
  // Decoding fills a scratch record, so rec stays untouched on failure.
  T out{};
  platform::Error err;
  platform::ForEachField(out, [&](const platform::FieldInfo& f, auto& member) {
    // The callback cannot stop the walk; skipping the remaining fields keeps the first error.
    if (err) {
      return;
    }
    auto it = obj.find(f.key);
    // A nullable field needs its key too: null is accepted, absence is not.
    if (it == obj.end()) {
      err = platform::Error("json: missing field " + f.key);
      return;
    }
    if (!record_json::GetField(it->value(), member)) {
      err = platform::Error("json: cannot unmarshal field " + f.key);
    }
  });
  if (!err) {
    rec = std::move(out);
  }
  return err;
}

}  // namespace model
