#pragma once

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/error.h"
#include "platform/conf/node.h"
#include "platform/conf/rule.h"

// Fills a described record from a parsed file by its field rules (rule.h).
// Supported member types: std::string, bool, integers, std::vector of any
// supported type, and described records (their described bases are read from
// the same map, so a base's keys stand at the record's level).
namespace platform::conf {

namespace detail {

template <class T>
concept Described = boost::describe::has_describe_members<T>::value;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
concept HasAnyRules = requires { T::kConf; };

// Whether T declares kConf itself (a base's kConf is found through T too).
template <class T>
constexpr bool HasOwnRulesImpl() {
  if constexpr (!HasAnyRules<T>) {
    return false;
  } else {
    bool inherited = false;
    boost::mp11::mp_for_each<boost::describe::describe_bases<T, boost::describe::mod_public>>([&](auto b) {
      using Base = typename decltype(b)::type;
      if constexpr (HasAnyRules<Base>) {
        if (static_cast<const void*>(&T::kConf) == static_cast<const void*>(&Base::kConf)) {
          inherited = true;
        }
      }
    });
    return !inherited;
  }
}

template <class T>
concept HasRules = HasOwnRulesImpl<T>();

std::string Join(std::string_view path, std::string_view key);
Error NotSet(std::string_view path);
Error Mismatch(std::string_view path, std::string_view expected);
// Parses an integer scalar (decimal, 0x hex, 0o octal) into [lo, hi].
Result<std::int64_t> ParseInt(const Node& n, std::string_view path, std::int64_t lo, std::int64_t hi);
Error CheckOptions(const Node& n, std::string_view path, std::string_view options);
Error CheckRange(std::int64_t v, std::string_view path, std::int64_t lo, std::int64_t hi);
Error ExclusiveError(std::string_view path, const std::vector<std::string_view>& keys, int given);

template <class T>
constexpr const Rule* FindRule(std::string_view key) {
  if constexpr (HasRules<T>) {
    for (const Rule& r : T::kConf) {
      if (r.key == key) {
        return &r;
      }
    }
  }
  return nullptr;
}

// Every rule must name an own member of T (a typo would silently make the
// field required or drop its options).
template <class T>
constexpr bool RulesNameMembers() {
  if constexpr (HasRules<T>) {
    using Own = boost::describe::describe_members<T, boost::describe::mod_public>;
    for (const Rule& r : T::kConf) {
      bool found = false;
      boost::mp11::mp_for_each<Own>([&](auto d) {
        if (std::string_view(d.name) == r.key) {
          found = true;
        }
      });
      if (!found) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace detail

template <class T>
Error Decode(const Node& n, T& out, std::string_view path);

namespace detail {

template <class T>
Error DecodeValue(const Node& n, T& out, std::string_view path, const Rule* rule) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!n.IsScalar()) {
      return Mismatch(path, "text");
    }
    if (rule != nullptr && !rule->options.empty()) {
      if (Error e = CheckOptions(n, path, rule->options)) {
        return e;
      }
    }
    out = n.text;
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (n.kind != Node::Kind::kBool) {
      return Mismatch(path, "true or false");
    }
    out = n.text == "true";
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    std::int64_t lo = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    std::int64_t hi = std::numeric_limits<T>::max() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                          ? std::numeric_limits<std::int64_t>::max()
                          : static_cast<std::int64_t>(std::numeric_limits<T>::max());
    auto v = ParseInt(n, path, lo, hi);
    if (!v) {
      return v.error();
    }
    if (rule != nullptr && rule->has_range) {
      if (Error e = CheckRange(*v, path, rule->min, rule->max)) {
        return e;
      }
    }
    if (rule != nullptr && !rule->options.empty()) {
      if (Error e = CheckOptions(n, path, rule->options)) {
        return e;
      }
    }
    out = static_cast<T>(*v);
    return {};
  } else if constexpr (IsVector<T>::value) {
    if (n.kind != Node::Kind::kSequence) {
      return Mismatch(path, "a list");
    }
    T items;
    items.resize(n.items.size());
    for (size_t i = 0; i < n.items.size(); ++i) {
      std::string item_path = std::string(path) + "[" + std::to_string(i) + "]";
      if (n.items[i].kind == Node::Kind::kNull) {
        return NotSet(item_path);
      }
      if (Error e = DecodeValue(n.items[i], items[i], item_path, rule)) {
        return e;
      }
    }
    out = std::move(items);
    return {};
  } else if constexpr (Described<T>) {
    return Decode(n, out, path);
  } else {
    static_assert(Described<T>, "unsupported configuration member type");
    return {};
  }
}

}  // namespace detail

// Reads the keys of T (and of its described bases, first) from the map n.
// path prefixes the key names in messages ("" at the top level).
template <class T>
Error Decode(const Node& n, T& out, std::string_view path) {
  static_assert(detail::RulesNameMembers<T>(), "a kConf rule names no member of the record");
  if (n.kind != Node::Kind::kMap) {
    return path.empty() ? Error("the file does not hold a map of keys") : detail::Mismatch(path, "a record");
  }
  Error err;
  boost::mp11::mp_for_each<boost::describe::describe_bases<T, boost::describe::mod_public>>([&](auto b) {
    using Base = typename decltype(b)::type;
    if (!err) {
      err = Decode<Base>(n, static_cast<Base&>(out), path);
    }
  });
  if (err) {
    return err;
  }
  // Given keys per exclusive group, checked once all fields are read.
  std::map<std::string_view, std::vector<std::string_view>> groups;
  std::map<std::string_view, int> given;
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
    if (err) {
      return;
    }
    std::string_view key = d.name;
    const Rule* rule = detail::FindRule<T>(key);
    std::string field_path = detail::Join(path, key);
    const Node* v = n.Find(key);
    bool present = v != nullptr && v->kind != Node::Kind::kNull;
    if (rule != nullptr && !rule->exclusive_group.empty()) {
      groups[rule->exclusive_group].push_back(key);
      given[rule->exclusive_group] += present ? 1 : 0;
    }
    if (!present) {
      if (rule == nullptr || !rule->may_be_missing) {
        err = detail::NotSet(field_path);
      }
      return;
    }
    err = detail::DecodeValue(*v, out.*d.pointer, field_path, rule);
  });
  if (err) {
    return err;
  }
  for (const auto& [group, keys] : groups) {
    if (given[group] != 1) {
      return detail::ExclusiveError(path, keys, given[group]);
    }
  }
  return {};
}

}  // namespace platform::conf
