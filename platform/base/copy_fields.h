#pragma once

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include <string_view>
#include <type_traits>

// Copies settings between two described records of different layers by
// member name, so that a layer's plain settings need no hand-written copy of
// the loaded configuration (a field added to both is carried over by itself).
namespace platform {

namespace detail {

template <class T>
concept DescribedRecord = boost::describe::has_describe_members<T>::value;

}  // namespace detail

// Every public member of `to` that `from` has under the same name gets its
// value: numbers converted to the member's own type, described records member
// by member, anything else assigned. Members only one side has are untouched.
template <class From, class To>
void CopyFields(const From& from, To& to) {
  using boost::describe::describe_members;
  using boost::describe::mod_public;
  boost::mp11::mp_for_each<describe_members<To, mod_public>>([&](auto dst) {
    using Dst = decltype(dst);
    boost::mp11::mp_for_each<describe_members<From, mod_public>>([&](auto src) {
      using Src = decltype(src);
      if constexpr (std::string_view(Dst::name) == std::string_view(Src::name)) {
        auto& out = to.*Dst::pointer;
        const auto& in = from.*Src::pointer;
        using Out = std::remove_cvref_t<decltype(out)>;
        using In = std::remove_cvref_t<decltype(in)>;
        if constexpr (std::is_arithmetic_v<Out> && std::is_arithmetic_v<In>) {
          out = static_cast<Out>(in);
        } else if constexpr (!std::is_same_v<Out, In> && detail::DescribedRecord<Out> && detail::DescribedRecord<In>) {
          CopyFields(in, out);
        } else {
          static_assert(std::is_assignable_v<Out&, const In&>, "a member of the same name has an unrelated type");
          out = in;
        }
      }
    });
  });
}

}  // namespace platform
