#pragma once

#include "platform/base/error.h"
#include "platform/sql/value.h"

namespace model {

// A single-row read that finds no row: "sql: no rows in result set".
using platform::sql::ErrNotFound;

// The cache facade's miss: a missing key, the not-found placeholder, or text
// that does not decode.
inline const platform::Error ErrRdsNotFound = platform::Error::Sentinel("rds: no rows in result set");

}  // namespace model
