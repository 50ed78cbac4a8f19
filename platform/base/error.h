#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// A Go-style error value: default-constructed means "no error". The text is
// exactly what reaches clients. Sentinels (ErrNotFound, ...) compare by
// identity, never by text.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), failed_(true) {}

  // Makes a distinct sentinel value; copies of it compare equal to it.
  static Error Sentinel(std::string message) {
    static std::atomic<int> next{1};
    Error e(std::move(message));
    e.id_ = next.fetch_add(1);
    return e;
  }

  explicit operator bool() const { return failed_; }
  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  // A sentinel wrapped with a different text still compares equal to it.
  Error WithMessage(std::string message) const {
    Error e = *this;
    e.message_ = std::move(message);
    return e;
  }

  // Two "no error" values are equal; a failure equals only a copy of the same
  // sentinel.
  friend bool operator==(const Error& a, const Error& b) {
    if (!a.failed_ || !b.failed_) {
      return a.failed_ == b.failed_;
    }
    return a.id_ != 0 && a.id_ == b.id_;
  }

 private:
  std::string message_;
  bool failed_ = false;
  int id_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace platform
