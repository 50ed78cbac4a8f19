#pragma once

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// One description per record or request/reply shape, from which the column
// lists, the row mapping, the JSON keys and binding all come.
//
//   struct User { std::string Mobile; std::int64_t Id; };
//   BOOST_DESCRIBE_STRUCT(User, (), (Mobile, Id))
//
// Keys default to the snake case of the member names ("IponeNumber" ->
// "ipone_number"). A type whose keys differ, or with optional keys, declares
// them in member order:
//
//   static constexpr std::array kFields = {platform::FieldSpec{"userInfo"},
//                                          platform::FieldSpec{"token", true}};
namespace platform {

struct FieldSpec {
  std::string_view key;
  bool optional = false;
};

struct FieldInfo {
  std::string name;  // C++ member name
  std::string key;   // JSON key / column name
  bool optional = false;
};

// "IponeNumber" -> "ipone_number": each capital after the first becomes "_"
// and its lower-case form.
inline std::string SnakeCase(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (std::isupper(static_cast<unsigned char>(c))) {
      if (i > 0) {
        out += '_';
      }
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

template <class T>
concept HasFieldSpecs = requires { T::kFields; };

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
constexpr std::size_t MemberCount() {
  return boost::mp11::mp_size<Members<T>>::value;
}

// The fields of a described type, in declaration order (computed once).
template <class T>
const std::vector<FieldInfo>& Fields() {
  static const std::vector<FieldInfo> fields = [] {
    std::vector<FieldInfo> out;
    boost::mp11::mp_for_each<Members<T>>([&](auto d) {
      FieldInfo f;
      f.name = d.name;
      f.key = SnakeCase(d.name);
      out.push_back(std::move(f));
    });
    if constexpr (HasFieldSpecs<T>) {
      static_assert(std::size(T::kFields) == MemberCount<T>(), "kFields must list every member in order");
      for (size_t i = 0; i < out.size(); ++i) {
        out[i].key = std::string(T::kFields[i].key);
        out[i].optional = T::kFields[i].optional;
      }
    }
    return out;
  }();
  return fields;
}

// Calls fn(info, member_ref) for each member in order.
template <class T, class Fn>
void ForEachField(T& obj, Fn&& fn) {
  const auto& fields = Fields<std::remove_const_t<T>>();
  size_t i = 0;
  boost::mp11::mp_for_each<Members<std::remove_const_t<T>>>([&](auto d) {
    fn(fields[i++], obj.*d.pointer);
  });
}

}  // namespace platform
