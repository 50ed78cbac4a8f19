/*
 * Counts observed requests, shed requests and breaker rejections, and prints the totals as
 * Prometheus text. One mutex guards the three maps and the shed counter, so a scrape sees a
 * request in both the duration and the code series or in neither. Map entries appear on first use
 * and are not removed, so a route shows up in the text only after its first event.
 */
#include "platform/http/metrics.h"

#include <fmt/format.h>

#include "platform/base/quote.h"

namespace platform::http {
namespace {

// Gives the pairs without the surrounding braces, so that a caller can add more: GET and /a become
// method="GET",path="/a", and Text puts the code label after them.
std::string RouteLabels(const std::string& method, const std::string& route) {
  return "method=\"" + PromLabel(method) + "\",path=\"" + PromLabel(route) + "\"";
}

}  // namespace

void Metrics::Observe(std::string_view method, std::string_view route, int code, std::chrono::nanoseconds took) {
  std::lock_guard lock(mu_);
  durations_[RouteKey(method, route)].Observe(took);
  // A missing entry starts at zero, so the first request with this code makes it 1. The
  // histogram's key has no code: one route's durations cover all its codes.
  codes_[{std::string(method), std::string(route), code}]++;
}

void Metrics::Shed() {
  std::lock_guard lock(mu_);
  ++shed_;
}

void Metrics::BreakerRejected(std::string_view method, std::string_view route) {
  std::lock_guard lock(mu_);
  breaker_[RouteKey(method, route)]++;
}

std::string Metrics::Text(std::int64_t in_flight) const {
  // Held for the whole rendering, so Observe, Shed and BreakerRejected wait meanwhile. The
  // in-flight number comes from the caller and is not under this lock.
  std::lock_guard lock(mu_);
  std::string out;
  out += "# HELP http_server_requests_duration_ms http server requests duration(ms).\n";
  out += "# TYPE http_server_requests_duration_ms histogram\n";
  for (const auto& [key, h] : durations_) {
    AppendDurationSeries(out, "http_server_requests_duration_ms", RouteLabels(key.first, key.second), h.le, h.count,
                         fmt::format("{}", h.sum_ms));
  }
  out += "# HELP http_server_requests_code_total http server requests code count.\n";
  out += "# TYPE http_server_requests_code_total counter\n";
  for (const auto& [key, n] : codes_) {
    const auto& [method, route, code] = key;
    // In fmt a doubled brace prints one brace, so three in a row are a literal brace and the start
    // of an argument.
    out += fmt::format("http_server_requests_code_total{{{},code=\"{}\"}} {}\n", RouteLabels(method, route), code, n);
  }
  out += "# HELP http_server_requests_in_flight http server requests in flight.\n";
  out += "# TYPE http_server_requests_in_flight gauge\n";
  out += fmt::format("http_server_requests_in_flight {}\n", in_flight);
  out += "# HELP http_server_requests_shed_total http server requests dropped by load shedding.\n";
  out += "# TYPE http_server_requests_shed_total counter\n";
  out += fmt::format("http_server_requests_shed_total {}\n", shed_);
  out += "# HELP http_server_requests_breaker_rejected_total http server requests rejected by the route breaker.\n";
  out += "# TYPE http_server_requests_breaker_rejected_total counter\n";
  for (const auto& [key, n] : breaker_) {
    out += fmt::format("http_server_requests_breaker_rejected_total{{{}}} {}\n", RouteLabels(key.first, key.second), n);
  }
  return out;
}

}  // namespace platform::http
