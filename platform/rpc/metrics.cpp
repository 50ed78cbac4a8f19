/*
 * Gathers durations and result codes of outgoing calls in one process-wide registry and prints
 * them as Prometheus text. Both RecordCall overloads feed the same map entries; the one given a
 * MethodStats remembers their addresses and so skips the lookups on later calls. One mutex guards
 * the maps, the counters and the remembered pointers. Entries are never erased, which keeps those
 * pointers valid.
 */
#include "platform/rpc/metrics.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/base/histogram.h"
#include "platform/base/quote.h"
#include "platform/rpc/client.h"

namespace platform::rpc {

// The codes a call can end with; others go the way of RecordCall by name.
inline constexpr int kKnownCodes = 17;

// Pointers into the registry's maps, whose nodes stay put. A code's counter
// is made on the code's first call, so that the text lists only codes seen.
struct MethodStats {
  std::string method;
  DurationHistogram* durations = nullptr;
  std::array<uint64_t*, kKnownCodes> codes{};
};

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, DurationHistogram, std::less<>> durations;
  std::map<std::pair<std::string, std::string>, uint64_t> codes;
  std::map<std::string, std::unique_ptr<MethodStats>, std::less<>> stats;
};

Registry& Reg() {
  static Registry r;
  return r;
}

}  // namespace

MethodStats& StatsFor(std::string_view method) {
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  // A method asked for again gets the same object, and callers may keep the reference, since later
  // insertions do not move it.
  auto [it, inserted] = r.stats.try_emplace(std::string(method), nullptr);
  if (inserted) {
    it->second = std::make_unique<MethodStats>();
    it->second->method = it->first;
  }
  return *it->second;
}

void RecordCall(MethodStats& stats, int code, std::chrono::nanoseconds took) {
  // Handled before locking, because the other overload takes the same non-recursive mutex. Codes 0
  // to 16 index the array; -1 or 17 is counted by name.
  if (code < 0 || code >= kKnownCodes) {
    RecordCall(stats.method, CodeName(code), took);
    return;
  }
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  if (stats.durations == nullptr) {
    stats.durations = &r.durations.try_emplace(stats.method).first->second;
  }
  stats.durations->Observe(took);
  // A reference to the array cell, so the assignment below is remembered for the next call. A new
  // counter starts at 0 and leaves here as 1.
  uint64_t*& n = stats.codes[code];
  if (n == nullptr) {
    n = &r.codes[{stats.method, CodeName(code)}];
  }
  ++*n;
}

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
  // Held to the end, so histograms and counters show the same moment; recording waits meanwhile.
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
