#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/datetime.h"
#include "platform/base/error.h"

namespace platform::sql {

// Wall-clock parts of an instant in some zone.
struct WallTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0, micros = 0;
};

// The zone in which date-times travel to and from MySQL: the process's own
// zone (TZ), UTC, or a named zone read from the system's zoneinfo files.
// Copies share the loaded table; safe for concurrent use.
class Zone {
 public:
  static Zone Local();
  static Zone Utc();
  // "Local", "UTC" or an IANA name ("Asia/Shanghai"); an error when the name
  // is unknown or unsafe as a path.
  static Result<Zone> Load(std::string_view name);

  const std::string& name() const { return name_; }
  // Offset from UTC, in seconds, in force at the instant.
  int OffsetAt(const DateTime& t) const;
  WallTime ToWall(const DateTime& t) const;
  DateTime FromWall(const WallTime& w) const;

  struct Table;  // transitions of a named zone

 private:
  std::string name_ = "Local";
  enum class Kind { kLocal, kUtc, kTable } kind_ = Kind::kLocal;
  std::shared_ptr<const Table> table_;
};

}  // namespace platform::sql
