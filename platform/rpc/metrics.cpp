#include "platform/rpc/metrics.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/base/histogram.h"
#include "platform/base/quote.h"

namespace platform::rpc {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, DurationHistogram, std::less<>> durations;
  std::map<std::pair<std::string, std::string>, uint64_t> codes;
};

Registry& Reg() {
  static Registry r;
  return r;
}

}  // namespace

void RecordCall(std::string_view method, std::string_view code, std::chrono::nanoseconds took) {
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.durations.find(method);
  if (it == r.durations.end()) {
    it = r.durations.emplace(std::string(method), DurationHistogram{}).first;
  }
  it->second.Observe(took);
  r.codes[{std::string(method), std::string(code)}]++;
}

std::string MetricsText() {
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  std::string out;
  out += "# HELP rpc_client_requests_duration_ms rpc client requests duration(ms).\n";
  out += "# TYPE rpc_client_requests_duration_ms histogram\n";
  for (const auto& [method, h] : r.durations) {
    AppendDurationSeries(out, "rpc_client_requests_duration_ms", "method=\"" + PromLabel(method) + "\"", h.le, h.count,
                         std::to_string(h.sum_ms));
  }
  out += "# HELP rpc_client_requests_code_total rpc client requests code count.\n";
  out += "# TYPE rpc_client_requests_code_total counter\n";
  for (const auto& [key, n] : r.codes) {
    out += "rpc_client_requests_code_total{method=\"" + PromLabel(key.first) + "\",code=\"" + PromLabel(key.second) + "\"} " +
           std::to_string(n) + "\n";
  }
  return out;
}

}  // namespace platform::rpc
