#pragma once

#include <cstdint>
#include <string_view>

// Field rules of configuration records. A record is a plain struct described
// with BOOST_DESCRIBE_STRUCT; its keys are the member names, matched exactly.
// A member without a rule is required. Defaults are the members' initial
// values, so a record built in code has them too.
//
//   struct Prom { std::string Host; int Port = 9101; };
//   BOOST_DESCRIBE_STRUCT(Prom, (), (Host, Port))
//   // inside Prom:
//   static constexpr platform::conf::Rule kConf[] = {
//       platform::conf::Optional("Host"), platform::conf::Default("Port").Range(1, 65535)};
//
// Header-only and dependency-free, so records anywhere in platform/ can carry
// their rules.
namespace platform::conf {

struct Rule {
  std::string_view key;
  bool may_be_missing = false;  // optional or defaulted
  std::string_view options;     // "a|b|c": the value must be one of them
  bool has_range = false;
  std::int64_t min = 0;
  std::int64_t max = 0;
  // Fields sharing a group name: exactly one of them must be given.
  std::string_view exclusive_group;

  constexpr Rule Options(std::string_view alternatives) const {
    Rule r = *this;
    r.options = alternatives;
    return r;
  }
  constexpr Rule Range(std::int64_t lo, std::int64_t hi) const {
    Rule r = *this;
    r.has_range = true;
    r.min = lo;
    r.max = hi;
    return r;
  }
  constexpr Rule ExactlyOneOf(std::string_view group) const {
    Rule r = *this;
    r.exclusive_group = group;
    r.may_be_missing = true;
    return r;
  }
};

// Must be present.
constexpr Rule Required(std::string_view key) {
  Rule r;
  r.key = key;
  return r;
}
// May be missing; the member keeps its initial (empty) value.
constexpr Rule Optional(std::string_view key) {
  Rule r;
  r.key = key;
  r.may_be_missing = true;
  return r;
}
// May be missing; the member's initializer is the default.
constexpr Rule Default(std::string_view key) { return Optional(key); }

}  // namespace platform::conf
