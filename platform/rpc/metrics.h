#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace platform::rpc {

// Client call statistics: a duration histogram per method and a count of
// result codes per method, kept for the life of the process.
void RecordCall(std::string_view method, std::string_view code, std::chrono::nanoseconds took);

// The statistics in the Prometheus text format, for the metrics listener:
//   rpc_client_requests_duration_ms{method="..."} (histogram, milliseconds)
//   rpc_client_requests_code_total{method="...",code="..."}
std::string MetricsText();

}  // namespace platform::rpc
