#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/base/datetime.h"
#include "platform/base/error.h"
#include "platform/base/nullable.h"

namespace platform::sql {

// The SQL layer's not-found value: a single-row read that finds no row.
inline const Error ErrNotFound = Error::Sentinel("sql: no rows in result set");

// What an insert/update/delete reports.
struct ExecResult {
  std::int64_t LastInsertId = 0;
  std::int64_t RowsAffected = 0;
};

// A column value as read: integers (all widths) as 64-bit integers, FLOAT,
// DOUBLE and DECIMAL as double, texts and blobs as text, DATE/DATETIME/
// TIMESTAMP as date-times (with parseTime; else as text).
using Value = std::variant<std::int64_t, double, std::string, DateTime>;

// One result row: column name -> value; a NULL column is absent.
using Row = std::map<std::string, Value, std::less<>>;

// A positional "?" argument, bound as a prepared-statement parameter (never
// spliced into the SQL text). Built implicitly from the supported types:
// integers, bool, floating point, text, DateTime, Nullable<T> (NULL when not
// valid) and nullptr (NULL).
class Arg {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, DateTime>;

  Arg() = default;  // NULL
  Arg(std::nullptr_t) {}  // NOLINT
  Arg(bool v) : v_(v) {}  // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  Arg(T v) : v_(static_cast<std::int64_t>(v)) {}  // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  Arg(T v) : v_(static_cast<std::uint64_t>(v)) {}  // NOLINT
  Arg(double v) : v_(v) {}  // NOLINT
  Arg(float v) : v_(static_cast<double>(v)) {}  // NOLINT
  Arg(std::string v) : v_(std::move(v)) {}  // NOLINT
  Arg(std::string_view v) : v_(std::string(v)) {}  // NOLINT
  Arg(const char* v) : v_(std::string(v)) {}  // NOLINT
  Arg(DateTime v) : v_(v) {}  // NOLINT
  template <class T>
  Arg(const Nullable<T>& v) {  // NOLINT
    if (v.valid) {
      *this = Arg(v.value);
    }
  }

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  const Storage& storage() const { return v_; }
  // For statement logs: texts quoted, date-times as RFC 3339, NULL as NULL.
  std::string ToLogString() const;

 private:
  Storage v_;
};

using Args = std::vector<Arg>;

// Statement text and arguments as one log fragment: `query [a, "b", NULL]`.
std::string FormatArgs(const Args& args);

}  // namespace platform::sql
