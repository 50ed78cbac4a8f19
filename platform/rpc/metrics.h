#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace platform::rpc {

// Client call statistics: a duration histogram per method and a count of
// result codes per method, kept for the life of the process.
void RecordCall(std::string_view method, std::string_view code, std::chrono::nanoseconds took);

// One method's statistics, found once and then recorded into without
// looking the method or the code's name up again.
struct MethodStats;
MethodStats& StatsFor(std::string_view method);
// As RecordCall for the method of `stats`, by gRPC status code number.
void RecordCall(MethodStats& stats, int code, std::chrono::nanoseconds took);

// The statistics in the Prometheus text format, for the metrics listener:
//   rpc_client_requests_duration_ms{method="..."} (histogram, milliseconds)
//   rpc_client_requests_code_total{method="...",code="..."}
std::string MetricsText();

}  // namespace platform::rpc
