#pragma once

#include <utility>

namespace platform {

// A value with a present flag: SQL NULL when absent.
template <class T>
struct Nullable {
  T value{};
  bool valid = false;

  Nullable() = default;
  Nullable(T v) : value(std::move(v)), valid(true) {}  // NOLINT: implicit like the value
  static Nullable Null() { return {}; }

  explicit operator bool() const { return valid; }
  friend bool operator==(const Nullable& a, const Nullable& b) {
    return a.valid == b.valid && (!a.valid || a.value == b.value);
  }
};

template <class T>
struct IsNullable : std::false_type {};
template <class T>
struct IsNullable<Nullable<T>> : std::true_type {};

}  // namespace platform
