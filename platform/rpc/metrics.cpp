/*
 * Collects durations and result codes of client calls in one process-wide registry and prints them
 * as Prometheus text. RecordCall writes and MetricsText reads under the same mutex, so the output
 * holds a call completely or not at all. A call is stored in at most one bucket; the sums
 * Prometheus expects are made while printing.
 */
#include "platform/rpc/metrics.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/base/quote.h"

namespace platform::rpc {
namespace {

// Upper bounds, which must stay ascending: RecordCall stops at the first that fits and MetricsText
// adds up in this order.
constexpr std::array<int64_t, 8> kBucketsMs = {5, 10, 25, 50, 100, 250, 500, 1000};

struct Histogram {
  std::array<uint64_t, kBucketsMs.size()> le{};  // cumulative on output
  uint64_t count = 0;
  double sum_ms = 0;
};

struct Registry {
  std::mutex mu;
  // std::less<> lets find take a string_view, so a known method needs no temporary string for the
  // lookup.
  std::map<std::string, Histogram, std::less<>> durations;
  std::map<std::pair<std::string, std::string>, uint64_t> codes;
};

Registry& Reg() {
  static Registry r;
  return r;
}

}  // namespace

void RecordCall(std::string_view method, std::string_view code, std::chrono::nanoseconds took) {
  double ms = static_cast<double>(took.count()) / 1e6;
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.durations.find(method);
  if (it == r.durations.end()) {
    it = r.durations.emplace(std::string(method), Histogram{}).first;
  }
  Histogram& h = it->second;
  // A call of 30 ms goes into the bucket for 50. One of 1500 ms fits none and shows only in count,
  // and so under +Inf.
  for (size_t i = 0; i < kBucketsMs.size(); ++i) {
    if (ms <= static_cast<double>(kBucketsMs[i])) {
      h.le[i]++;
      break;
    }
  }
  h.count++;
  h.sum_ms += ms;
  r.codes[{std::string(method), std::string(code)}]++;
}

std::string MetricsText() {
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  std::string out;
  out += "# HELP rpc_client_requests_duration_ms rpc client requests duration(ms).\n";
  out += "# TYPE rpc_client_requests_duration_ms histogram\n";
  for (const auto& [method, h] : r.durations) {
    std::string m = PromLabel(method);
    uint64_t cum = 0;
    for (size_t i = 0; i < kBucketsMs.size(); ++i) {
      // Stored counts 1, 0, 2 are printed as 1, 1, 3.
      cum += h.le[i];
      out += "rpc_client_requests_duration_ms_bucket{method=\"" + m + "\",le=\"" + std::to_string(kBucketsMs[i]) +
             "\"} " + std::to_string(cum) + "\n";
    }
    out += "rpc_client_requests_duration_ms_bucket{method=\"" + m + "\",le=\"+Inf\"} " + std::to_string(h.count) + "\n";
    out += "rpc_client_requests_duration_ms_sum{method=\"" + m + "\"} " + std::to_string(h.sum_ms) + "\n";
    out += "rpc_client_requests_duration_ms_count{method=\"" + m + "\"} " + std::to_string(h.count) + "\n";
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
