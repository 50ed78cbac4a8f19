#pragma once

#include <chrono>
#include <string>

// Durations of the SQL statements this process ran, on every pool, for the
// metrics listener (Prometheus text format):
//   sql_client_requests_duration_ms   histogram, milliseconds
namespace platform::sql {

// Counts one statement that reached a connection (whatever its outcome).
void ObserveStatement(std::chrono::nanoseconds took);

// The histogram in the text exposition format. Safe for concurrent use.
std::string MetricsText();

}  // namespace platform::sql
