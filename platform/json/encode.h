/*
 * Turns C++ values into JSON text, choosing the encoding at compile time from the static type.
 * Marshal creates a Writer and passes it to Put, which either writes a scalar or opens a container
 * and calls itself for each element, so nested types need no code of their own. The detail traits
 * tell Put which container or wrapper it has. The Writer places commas and escapes strings, so Put
 * only has to issue its calls in document order.
 */
#pragma once

#include <boost/describe.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <cstdint>
#include <map>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/base/datetime.h"
#include "platform/base/nullable.h"
#include "platform/base/record.h"
#include "platform/json/writer.h"

// Typed encoding with the reply rules:
//   described structs   -> objects, fields in declaration order, keys from record.h
//   Nullable<T>         -> null when not valid
//   DateTime            -> RFC 3339 text with the local offset
//   vector / array      -> arrays
//   map / unordered_map -> objects, keys in ascending byte order
//   boost::json::value  -> as the DOM says (object keys in byte order)
//   RawJson             -> inserted as is ("null" when empty)
//
//   std::string body = platform::json::Marshal(user);
namespace platform::json {

// An already-encoded JSON value; empty means null.
struct RawJson {
  std::string text;
  RawJson() = default;
  explicit RawJson(std::string t) : text(std::move(t)) {}
  // Both spellings of null count here, but operator== compares the text, so an empty RawJson and
  // one holding "null" are unequal.
  bool IsNull() const { return text.empty() || text == "null"; }
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

template <class T>
void Put(Writer& w, const T& v);

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
// Only maps keyed by std::string match, because JSON object keys are strings; the comparator and
// allocator may be any.
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
// unique_ptr is treated like shared_ptr: Put writes the pointee, or null when there is none. Only
// the default deleter matches.
template <class T>
struct IsSharedPtr<std::unique_ptr<T>> : std::true_type {};

// A type may also provide `void WriteJson(platform::json::Writer&) const`.
template <class T>
concept HasWriteJson = requires(const T& t, Writer& w) { t.WriteJson(w); };

}  // namespace detail

template <class T>
void Put(Writer& w, const T& v) {
  using U = std::remove_cvref_t<T>;
  // The order of the branches matters. bool is also an integral type, so it must be caught here or
  // it would be written as 0 or 1.
  if constexpr (std::is_same_v<U, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    // A null pointer becomes the empty string "", not null; building a string_view from it
    // directly would be undefined.
    w.String(v == nullptr ? std::string_view() : std::string_view(v));
  } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_extent_t<U>, char>) {
    // The array decays to a pointer, so the text ends at the first NUL and a literal's terminator
    // is not written.
    w.String(std::string_view(v));
  } else if constexpr (std::is_enum_v<U>) {
    // Enums are written as their number, not their name.
    w.Int(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    w.Int(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<U>) {
    w.Uint(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    w.Double(static_cast<double>(v));
  } else if constexpr (std::is_same_v<U, RawJson>) {
    if (v.text.empty()) {
      w.Null();
    } else {
      // The text goes out unparsed and unescaped, so whoever fills a RawJson must put exactly one
      // valid JSON value in it.
      w.Raw(v.text);
    }
  } else if constexpr (std::is_same_v<U, boost::json::value>) {
    w.Value(v);
  } else if constexpr (std::is_same_v<U, boost::json::object> || std::is_same_v<U, boost::json::array>) {
    // Writer::Value takes a boost::json::value, so the object or array is copied into one first.
    w.Value(boost::json::value(v));
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    w.Null();
  } else if constexpr (std::is_same_v<U, platform::DateTime>) {
    w.String(platform::FormatRfc3339(v));
  } else if constexpr (platform::IsNullable<U>::value) {
    if (v.valid) {
      // The inner value goes back through Put, so wrappers nest freely and add nothing to the
      // output themselves.
      Put(w, v.value);
    } else {
      w.Null();
    }
  } else if constexpr (detail::IsOptional<U>::value) {
    if (v) {
      Put(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (detail::IsSharedPtr<U>::value) {
    if (v) {
      Put(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (detail::HasWriteJson<U>) {
    // Tested before the vector, map and described-struct branches, so a type's own WriteJson takes
    // precedence over them. It must write exactly one value, or the commas and keys around it no
    // longer fit.
    v.WriteJson(w);
  } else if constexpr (detail::IsVector<U>::value) {
    w.BeginArray();
    for (const auto& e : v) {
      Put(w, e);
    }
    w.EndArray();
  } else if constexpr (detail::IsStringMap<U>::value) {
    // Sorts pointers to the entries rather than copies. An unordered_map has no fixed order and a
    // std::map may have its own comparator, so both are sorted here: keys b, a, B come out as B,
    // a, b.
    std::vector<const typename U::value_type*> entries;
    entries.reserve(v.size());
    for (const auto& kv : v) {
      entries.push_back(&kv);
    }
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    w.BeginObject();
    for (auto* kv : entries) {
      w.Key(kv->first);
      Put(w, kv->second);
    }
    w.EndObject();
  } else if constexpr (boost::describe::has_describe_members<U>::value) {
    w.BeginObject();
    platform::ForEachField(v, [&](const platform::FieldInfo& f, const auto& member) {
      // Every field visited gets its key, and an invalid Nullable appears as null rather than
      // being left out.
      w.Key(f.key);
      Put(w, member);
    });
    w.EndObject();
  } else {
    // The condition depends on U, so it fails only when Put is instantiated for a type that no
    // branch above accepts.
    static_assert(sizeof(U) == 0, "type has no JSON encoding");
  }
}

// Encodes v compactly, with no trailing newline.
template <class T>
std::string Marshal(const T& v) {
  Writer w;
  Put(w, v);
  return w.Take();
}

// Encodes v as a RawJson holder (for values kept type-erased).
template <class T>
RawJson ToRaw(const T& v) {
  // An existing RawJson is passed through unchanged; marshalling it would turn an empty one into
  // the text "null".
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, RawJson>) {
    return v;
  } else {
    return RawJson(Marshal(v));
  }
}

}  // namespace platform::json
